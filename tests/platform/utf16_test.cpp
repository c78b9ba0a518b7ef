#include "pwmill/platform/utf16.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "each_case.hpp"

namespace pwmill::platform {
namespace {

const test_support::Case<std::u16string, std::string> conversion_cases[] = {
    {"ASCII with an embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    {"each encoded length at its edges", u"\x7f\x80\x7ff\x800\xfffd\xffff",
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xef\xbf\xbf"},
    {"BMP letters", u"\xe9\x6f22", "\xc3\xa9\xe6\xbc\xa2"},
    {"astral pairs, lowest and highest", u"\xd800\xdc00\xd83d\xde00\xdbff\xdfff",
     "\xf0\x90\x80\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
    {"lone high at the end", u"a\xd83d", "a\xef\xbf\xbd"},
    {"lone high before a letter",
     u"\xd83d"
     u"b",
     "\xef\xbf\xbd"
     "b"},
    {"lone low", u"\xde00x", "\xef\xbf\xbdx"},
    {"reversed pair", u"\xde00\xd83d", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"high, then a full pair", u"\xd83d\xd83d\xde00", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
};

TEST(Utf16ToUtf8Test, EncodesAndReplacesUnpairedSurrogates) {
    test_support::expect_each<std::u16string, std::string>(
        conversion_cases, [](const std::u16string& utf16) { return utf16_to_utf8(utf16); });
}

// Appending keeps what the string held and sizes it before writing: a string with room enough
// stays where it is, so no outgrown buffer is left holding a copy of the text.
TEST(Utf16ToUtf8Test, AppendsAfterWhatIsThereWithoutMoving) {
    for (const auto& conversion : conversion_cases) {
        SCOPED_TRACE(conversion.rule);
        std::string out = "prefix ";
        out.reserve(64);
        const char* const place = out.data();
        append_utf16_as_utf8(out, conversion.input);
        EXPECT_EQ(out, "prefix " + conversion.expected);
        EXPECT_EQ(out.data(), place);
    }
}

} // namespace
} // namespace pwmill::platform
