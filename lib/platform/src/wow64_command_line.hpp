// The 64-bit copy of the command line that a 32-bit process has on 64-bit Windows (WOW64), which
// 64-bit process listings read; wow64_command_line_windows.cpp finds it.
#pragma once

#include <cstddef>
#include <string_view>

namespace pwmill::platform {

// Blanks the 64-bit copy from unit `from` to its end, if the copy holds exactly `line` (the
// 32-bit process's own command line as it stands): so it must be called before that line is
// blanked. Allocates nothing. Does nothing in a 64-bit build, on 32-bit Windows, or when any
// check of the copy fails.
void blank_wow64_command_line(std::wstring_view line, std::size_t from) noexcept;

} // namespace pwmill::platform
