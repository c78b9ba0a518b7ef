// Standard output and standard error as the tool uses them: raw bytes, exact line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pwmill::platform {

// Makes writes safe and exact: no death by a closed pipe or a file-size limit, no newline
// translation.
void prepare_standard_streams();

// Writes the whole text. Returns the system's reason when the stream did not take all of it (a
// closed descriptor, a full device, a file-size limit, a pipe without a reader).
std::optional<std::string> write_standard_output(std::string_view text);

// Writes what it can; a failure is ignored, as there is nowhere left to report it. Allocates
// nothing, on any kind of stream: it writes the out-of-memory line.
void write_standard_error(std::string_view text);

} // namespace pwmill::platform
