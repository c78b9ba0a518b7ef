// The tool's options and its help text, declared once: the program, the parser's tests and its
// fuzz target all read this table.
#pragma once

#include <cstdint>
#include <string>

#include "pwmill/options/option_set.hpp"

namespace pwmill {

struct ToolOptions {
    std::int32_t cost = 0;
    bool print_version = false;
};

// Declares `cost` and then `version`, bound to `values`, which take their defaults.
void declare_tool_options(options::OptionSet& set, ToolOptions& values);

// The help text: two lines for each option, then the line that names the password argument.
std::string help_text(const options::OptionSet& set);

} // namespace pwmill
