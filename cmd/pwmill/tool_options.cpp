/*
 * Fills the option table and renders help from it.
 */
#include "tool_options.hpp"

namespace pwmill {

void declare_tool_options(options::OptionSet& set, ToolOptions& values) {
    // Parsing later writes through these bindings, so `values` must outlive it.
    set.add_integer(values.cost, "cost", 12, "bcrypt cost");
    set.add_boolean(values.print_version, "version", false, "print version and exit");
}

std::string help_text(const options::OptionSet& set) {
    return set.format_option_lines() + "  <password>\n";
}

} // namespace pwmill
