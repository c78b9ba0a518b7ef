#include "pwmill/platform/console_text.hpp"
#include "pwmill/platform/utf16.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "each_case.hpp"

namespace pwmill::platform {
namespace {

using ConversionCase = test_support::Case<std::string, std::u16string>;

const ConversionCase conversion_cases[] = {
    {"empty", "", u""},
    {"ASCII with the line feed kept", "flag -x\n", u"flag -x\n"},
    {"two-byte sequence", "\xc3\xa9", u"\u00e9"},
    {"three-byte sequence", "\xe6\xbc\xa2", u"\u6f22"},
    {"four-byte sequence becomes a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001f600"},
    {"highest code point", "\xf4\x8f\xbf\xbf", u"\U0010ffff"},
    {"mixed, as in an option error", "invalid value \"\xc3\xa9\xe6\xbc\xa2\"",
     u"invalid value \"\u00e9\u6f22\""},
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
};

class ConsoleTextTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConsoleTextTest, ConvertsToUtf16) {
    EXPECT_EQ(utf8_to_utf16(GetParam().input), GetParam().expected) << GetParam().rule;
}

INSTANTIATE_TEST_SUITE_P(Rules, ConsoleTextTest, ::testing::ValuesIn(conversion_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* c = info.param.rule; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST(ConsolePieceTest, NeverEndsBetweenTheHalvesOfAPair) {
    const std::u16string pair = u"\U0001f600";
    struct Case {
        std::u16string text;
        std::size_t limit;
        std::size_t piece;
    };
    const Case cases[] = {
        {u"abc", 8, 3},       {u"abcdef", 4, 4},   {u"abc" + pair, 4, 3},
        {u"ab" + pair, 4, 4}, {pair + pair, 3, 2}, {u"", 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(console_piece(c.text, c.limit), c.piece)
            << "text of " << c.text.size() << " units, limit " << c.limit;
    }
}

} // namespace
} // namespace pwmill::platform
