// The exit status a kind of outcome ends with, for the checks written in shell and in CMake's
// tests, which name a kind (a word of runs.txt's expectations) and never a number.
//
// Usage: pwmill_exit_status <kind>; prints the status and a line feed.
#include <cstdio>
#include <optional>

#include "case_table.hpp"

int main(int argc, char** argv) {
    const std::optional<pwmill::cases::Kind> kind =
        argc == 2 ? pwmill::cases::kind_named(argv[1]) : std::nullopt;
    if (!kind) {
        std::fprintf(stderr, "usage: pwmill_exit_status hash|version|help|usage|fails\n");
        return 2;
    }
    std::printf("%d\n", pwmill::cases::status_of(*kind));
    return 0;
}
