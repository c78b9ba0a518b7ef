// The process's argument list, program name first, each argument as the bytes the tool works on,
// and the process's own argument memory, which process listings read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pwmill::platform {

// One argument and where it came from, so that it can be concealed without reading the command
// line again.
struct Argument {
    std::string text;
    // Where the argument stands in the process's own argument memory: its index in argv, or,
    // where the platform hands over one command-line text (Windows), the offset in code units at
    // which its text (quotes included) begins there.
    std::size_t origin = 0;
};

// Where the platform hands over one command-line text (Windows), it is converted to UTF-8 and
// split here, once; elsewhere argv is copied as it stands. An empty list stays empty.
std::vector<Argument> command_line_arguments(int argc, char** argv);

// Overwrites the argument that begins at `origin` (an Argument's origin) and every argument after
// it in the process's own argument memory, so that process listings stop showing them; the
// arguments before it stay as they are. Allocates nothing. Does nothing where the platform does not
// allow it.
void conceal_arguments_from(int argc, char** argv, std::size_t origin) noexcept;

// The same for every argument after the program name, found without reading the list into
// memory: the concealment that an out-of-memory ending can still make.
void conceal_all_arguments(int argc, char** argv) noexcept;

} // namespace pwmill::platform
