// pwmill: prints a bcrypt hash line for the password given after the options.
//
// A run declares its options, parses the command line, answers a help request, an option error
// or a version request, and otherwise hashes the first remaining argument. Every outcome ends
// here, in main, right after its output is written.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pwmill/bcrypt/bcrypt.hpp"
#include "pwmill/options/option_set.hpp"
#include "pwmill/platform/build_info.hpp"
#include "pwmill/platform/command_line.hpp"
#include "pwmill/platform/random_source.hpp"
#include "pwmill/platform/streams.hpp"
#include "pwmill/secure_clear/secure_clear.hpp"
#include "tool_options.hpp"

namespace {

using namespace pwmill;

enum ExitStatus : int { success = 0, hashing_failed = 1, option_error = 2 };

std::string line(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text.append(part);
    }
    text.push_back('\n');
    return text;
}

void print_help(const options::OptionSet& options) {
    platform::write_standard_error(help_text(options));
}

std::optional<std::string> draw_salt(std::span<unsigned char> destination) {
    return platform::read_with_block_warning(
        platform::system_random_reader(), destination, platform::system_random_name(),
        platform::block_warning_delay,
        [](std::string_view warning) { platform::write_standard_error(line({warning})); });
}

int hash_password(std::string_view password, std::int32_t cost) {
    const auto bytes = std::as_bytes(std::span(password));
    const std::span<const unsigned char> password_bytes(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const bcrypt::HashResult result = bcrypt::generate(password_bytes, cost, draw_salt);
    if (!result.ok()) {
        platform::write_standard_error(line({"Error generating hash: ", result.error}));
        return hashing_failed;
    }
    platform::write_standard_output(line({result.text()}));
    return success;
}

// Everything a run does; the objects that hold copies of the arguments die with its frame, and
// the heap clears every block as it is freed (clear_freed_memory.cpp). Never inlined, so that
// its frame lies in the stack that main clears afterwards.
[[gnu::noinline]] int run(int argc, char** argv) {
    std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
    // The program name is never parsed; a list without even that is a list of no arguments.
    const std::size_t first_option = arguments.empty() ? 0 : 1;
    const std::vector<std::string_view> to_parse(
        arguments.begin() + static_cast<std::ptrdiff_t>(first_option), arguments.end());

    ToolOptions values;
    options::OptionSet options;
    declare_tool_options(options, values);

    const options::ParseOutcome outcome = options.parse(to_parse);
    switch (outcome.kind) {
    case options::ParseOutcome::Kind::help_requested:
        print_help(options);
        return success;
    case options::ParseOutcome::Kind::error:
        platform::write_standard_error(line({outcome.message}));
        print_help(options);
        return option_error;
    case options::ParseOutcome::Kind::success:
        break;
    }

    if (values.print_version) {
        platform::write_standard_output(
            line({"pwmill ", platform::platform_text(), " version ", platform::version_text()}));
        return success;
    }

    if (outcome.remaining.empty()) {
        return hash_password({}, values.cost);
    }
    // Later arguments are ignored; the password leaves the process listing before hashing starts.
    const std::size_t password_index =
        first_option + static_cast<std::size_t>(outcome.remaining.data() - to_parse.data());
    platform::conceal_argument(argc, argv, password_index);
    return hash_password(arguments[password_index], values.cost);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    const int status = run(argc, argv);
    // The frames run used and the registers its string routines used may still hold pieces of
    // the password or the bcrypt key: spill slots and leftovers no named object reaches.
    secure_clear_stack();
    secure_clear_registers();
    return status;
}
