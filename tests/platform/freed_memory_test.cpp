// Reading the Windows command line must not leave pieces of a password in freed memory: every
// block the splitter and its conversion to UTF-8 free is searched for the password's first bytes.
// The allocation functions are replaced for this test program alone.
#include "pwmill/platform/split_command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool watching = false;
// The password's first bytes in UTF-8, and in UTF-16 as the line holds them.
constexpr std::string_view watched = "hunter";
constexpr std::string_view watched_utf16("h\0u\0n\0t\0e\0r\0", 12);
int stale_copies = 0;

void release(void* block) {
    if (watching && block != nullptr) {
        const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
        if (bytes.find(watched) != std::string_view::npos ||
            bytes.find(watched_utf16) != std::string_view::npos) {
            ++stale_copies;
        }
    }
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}

namespace pwmill::platform {
namespace {

struct Case {
    const char* what;
    std::u16string command_line;
};

const Case cases[] = {
    {"short password before many arguments", u"prog hunter2 a b c d e f g h i j k l m n o p"},
    {"long password", u"prog -cost 4 hunter2-correct-horse-battery-staple-and-more"},
    {"quoted password with escapes", u"prog \"hunter2 \\\"x\\\" \"\"y\" tail"},
};

TEST(FreedMemoryTest, NoFreedBlockHoldsThePassword) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stale_copies = 0;
        watching = true;
        std::vector<Argument> arguments = split_command_line(c.command_line);
        watching = false;
        ASSERT_GE(arguments.size(), 2u);
        EXPECT_EQ(stale_copies, 0);
    }
}

} // namespace
} // namespace pwmill::platform
