// A plain main for a fuzz target, linked in place of libFuzzer's: it feeds the target every file
// named on its command line, or every file in a named folder (names starting with a dot are not
// inputs), as libFuzzer replays a corpus. Builds without fuzzing support (g++ too) replay the
// committed corpus and the inputs of fixed failures this way. A broken invariant aborts in the
// target, after the input's name has been printed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The inputs a path stands for, in a fixed order; empty when it names nothing readable.
std::vector<fs::path> inputs_at(const fs::path& place) {
    std::error_code error;
    if (!fs::is_directory(place, error)) {
        return fs::is_regular_file(place, error) ? std::vector<fs::path>{place}
                                                 : std::vector<fs::path>{};
    }
    std::vector<fs::path> inputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(place, error)) {
        if (entry.is_regular_file(error) && !entry.path().filename().string().starts_with('.')) {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int n = 1; n < argc; ++n) {
        if (!fs::exists(argv[n])) {
            std::fprintf(stderr, "no such input or folder: %s\n", argv[n]);
            return 1;
        }
        for (const fs::path& input : inputs_at(argv[n])) {
            std::ifstream file(input, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(file), {}};
            if (!file.good() && !file.eof()) {
                std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            std::printf("%s\n", input.string().c_str());
            std::fflush(stdout);
            // A buffer of exactly the input's size, as libFuzzer gives, so that a sanitizer
            // build sees a read past its end.
            const std::vector<std::uint8_t> data(text.begin(), text.end());
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++replayed;
        }
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::printf("%zu inputs replayed\n", replayed);
    return 0;
}
