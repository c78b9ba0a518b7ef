// pwmill: prints a bcrypt hash line for the password given after the options.
//
// A run declares its options, parses the command line, answers a help request, an option error
// or a version request, and otherwise hashes the first remaining argument. Every outcome ends
// here, in main, right after its output is written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_info.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"
#include "pwmill/options/option_set.hpp"
#include "pwmill/platform/command_line.hpp"
#include "pwmill/platform/random_source.hpp"
#include "pwmill/platform/streams.hpp"
#include "pwmill/secret_guard/clearing_allocator.hpp"
#include "pwmill/secret_guard/secret_guard.hpp"
#include "tool_options.hpp"

namespace {

using namespace pwmill;

enum ExitStatus : int { success = 0, hashing_failed = 1, option_error = 2 };

// Written as it stands, with nothing to allocate: it is the one line memory may not allow.
constexpr std::string_view out_of_memory_line = "Error generating hash: out of memory\n";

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

// A result that cannot be written is a failure: a script would otherwise take an empty file for
// a hash.
int print_result(std::string_view text) {
    if (const std::optional<std::string> reason = platform::write_standard_output(line({text}))) {
        platform::write_standard_error(line({"Error writing output: ", *reason}));
        return hashing_failed;
    }
    return success;
}

std::optional<std::string> draw_salt(std::span<unsigned char> destination) {
    return platform::read_with_block_warning(platform::system_random_source(), destination,
                                             platform::block_warning_delay);
}

// What the hashing needs from the command line, and what it gives back.
struct Hashing {
    std::string& password; // the argument's copy, cleared as soon as the region holds the password
    std::int32_t cost;
    bcrypt::HashResult result;
    bool out_of_memory = false;

    // Runs inside the secret region: the bytes bcrypt reads move into its workspace and every
    // other copy is cleared before the key schedule starts.
    void operator()(std::span<unsigned char> workspace) noexcept {
        const std::size_t used = std::min(password.size(), bcrypt::password_bytes_used);
        std::memcpy(workspace.data(), password.data(), used);
        secure_clear(password.data(), password.size());
        try {
            result = bcrypt::generate(workspace.first(used), cost, draw_salt);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        }
    }
};

int hash_password(std::string& password, std::int32_t cost) {
    Hashing hashing{password, cost, {}};
    if (!run_in_secret_region(bcrypt::password_bytes_used, hashing) || hashing.out_of_memory) {
        throw_out_of_memory();
    }
    if (!hashing.result.ok()) {
        platform::write_standard_error(line({"Error generating hash: ", hashing.result.error}));
        return hashing_failed;
    }
    return print_result(hashing.result.text());
}

// Everything a run does; the objects that hold copies of the arguments die with its frame, and
// the heap clears every block as it is freed (the clearing allocator). Never inlined, so that
// its frame lies in the stack that main clears afterwards.
[[gnu::noinline]] int run(int argc, char** argv) {
    std::vector<platform::Argument> arguments = platform::command_line_arguments(argc, argv);
    // The program name is never parsed; a list without even that is a list of no arguments.
    const std::size_t first_option = arguments.empty() ? 0 : 1;
    std::vector<std::string_view> to_parse;
    to_parse.reserve(arguments.size() - first_option);
    for (std::size_t index = first_option; index < arguments.size(); ++index) {
        to_parse.emplace_back(arguments[index].text);
    }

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
        std::string version("pwmill ");
        version.append(platform_text()).append(" version ").append(version_text());
        return print_result(version);
    }

    std::string no_password;
    if (outcome.remaining.empty()) {
        return hash_password(no_password, values.cost);
    }
    // Later arguments are ignored, but they are most likely the rest of a passphrase that was not
    // quoted: they leave the process listing with the password before hashing starts, and their
    // copies are cleared now, as they are never used, rather than kept until the run ends.
    const std::size_t password_index = first_option + outcome.first_remaining;
    platform::Argument& password = arguments[password_index];
    platform::conceal_arguments_from(argc, argv, password.origin);
    for (std::size_t later = password_index + 1; later < arguments.size(); ++later) {
        secure_clear(arguments[later].text.data(), arguments[later].text.size());
    }
    return hash_password(password.text, values.cost);
}

// The out-of-memory ending, which allocates nothing. The password's place among the arguments may
// not be known yet: every argument leaves the listing.
int end_out_of_memory(int argc, char** argv) {
    platform::conceal_all_arguments(argc, argv);
    platform::write_standard_error(out_of_memory_line);
    return hashing_failed;
}

} // namespace

int main(int argc, char** argv) {
    guard_process();
    platform::prepare_standard_streams();
    int status;
    if (!set_aside_out_of_memory_reserve()) {
        // Out of memory before anything was read: no exception could carry it later.
        status = end_out_of_memory(argc, argv);
    } else {
        try {
            status = run(argc, argv);
        } catch (const std::bad_alloc&) {
            // Unwinding has cleared and freed what run held, as any other ending does.
            status = end_out_of_memory(argc, argv);
        }
    }
    // The frames run used and the registers its string routines used may still hold pieces of
    // the password: spill slots and leftovers no named object reaches.
    secure_clear_stack();
    secure_clear_registers();
    return status;
}
