#include "pwmill/platform/console_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "each_case.hpp"

namespace pwmill::platform {
namespace {

using ConversionCase = test_support::Case<std::string, std::u16string>;

const ConversionCase console_conversion_cases[] = {
    {"empty", "", u""},
    {"ASCII with the line feed kept", "flag -x\n", u"flag -x\n"},
    {"two-byte sequence", "\xc3\xa9", u"\u00e9"},
    {"three-byte sequence", "\xe6\xbc\xa2", u"\u6f22"},
    {"four-byte sequence becomes a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001f600"},
    {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010ffff"},
    {"mixed, as in an option error", "invalid value \"\xc3\xa9\xe6\xbc\xa2\"",
     u"invalid value \"\u00e9\u6f22\""},
    {"pairs and sequences of every length in a row",
     "a\xf0\x9f\x98\x80\xc3\xa9\xf0\x9f\x98\x80\xe6\xbc\xa2\xf0\x9f\x98\x80z",
     u"a\U0001f600\u00e9\U0001f600\u6f22\U0001f600z"},
    {"stray continuation byte", "a\x80z", u"a\ufffdz"},
    {"bytes that never start a sequence", "\xc0\xc1\xf5\xff", u"\ufffd\ufffd\ufffd\ufffd"},
    {"overlong form", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
    {"encoded surrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    {"truncated at the end", "x\xe6\xbc", u"x\ufffd\ufffd"},
    {"cut short by an ASCII byte",
     "\xe6"
     "a",
     u"\ufffd"
     "a"},
    {"the out-of-memory line", "Error generating hash: out of memory\n",
     u"Error generating hash: out of memory\n"},
};

// The whole text converted piece by piece through a buffer of `size` units, as the console
// writer does. A piece that split a sequence or a pair would show in the text as U+FFFD or as two
// lone halves.
std::u16string convert(std::string_view text, std::size_t size) {
    std::u16string out;
    std::vector<char16_t> buffer(size);
    while (!text.empty()) {
        const ConsolePiece piece = utf8_to_utf16_piece(text, buffer);
        if (piece.bytes_read == 0 || piece.units_written == 0) {
            ADD_FAILURE() << "no progress with " << text.size() << " bytes left";
            break;
        }
        out.append(buffer.data(), piece.units_written);
        text.remove_prefix(piece.bytes_read);
    }
    return out;
}

class ConsoleTextTest : public ::testing::TestWithParam<ConversionCase> {};

// The smallest buffer allowed, sizes that end a piece inside a pair or a sequence, and one that
// holds it all give the same text.
TEST_P(ConsoleTextTest, ConvertsToUtf16InPiecesOfAnySize) {
    for (std::size_t size : {2, 3, 5, 7, 512}) {
        EXPECT_EQ(convert(GetParam().input, size), GetParam().expected)
            << GetParam().rule << ", pieces of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ConsoleTextTest, ::testing::ValuesIn(console_conversion_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.rule; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// A piece never ends between the halves of a pair, and never inside a UTF-8 sequence: a pair
// that does not fit whole waits for the next piece.
TEST(ConsolePieceTest, StopsBeforeAPairThatDoesNotFit) {
    struct Case {
        std::string text;
        std::size_t size;
        std::size_t bytes_read;
        std::size_t units_written;
    };
    const std::string pair = "\xf0\x9f\x98\x80";
    const Case cases[] = {
        {"abc", 8, 3, 3},       {"abcdef", 4, 4, 4},    {"abc" + pair, 4, 3, 3},
        {"ab" + pair, 4, 6, 4}, {pair + pair, 3, 4, 2}, {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, 4, 2},
        {"", 4, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<char16_t> buffer(c.size);
        const ConsolePiece piece = utf8_to_utf16_piece(c.text, buffer);
        EXPECT_EQ(piece.bytes_read, c.bytes_read) << c.text.size() << " bytes into " << c.size;
        EXPECT_EQ(piece.units_written, c.units_written)
            << c.text.size() << " bytes into " << c.size;
    }
}

} // namespace
} // namespace pwmill::platform
