// Our bcrypt against libxcrypt's crypt_blowfish, in alternating pairs in one process.
//
// For each cost (10 and 12 by default) one Google Benchmark run times N pairs; each pair hashes
// the same password with the same salt once with pwmill and once with libxcrypt ("$2b$"),
// swapping which goes first from pair to pair, so that both see the same machine conditions.
// The result is the ratio of the medians, ours / libxcrypt (below 1 means we are faster).
//
// pwmill picks its kernel at run time (BMI1 on x86-64 processors that have it). --portable adds a
// third contender to every round, the portable kernel alone, to show both against libxcrypt.
//
// Usage: pwmill_bench [--pairs=N] [--costs=10,12] [--portable] [Google Benchmark flags]
#include "blowfish.hpp" // private: only to force the portable kernel for --portable
#include "pwmill/bcrypt/base64.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"

#include <benchmark/benchmark.h>

#include <crypt.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pwmill::bcrypt::Salt;

constexpr std::string_view password = "correct horse battery staple";

struct Summary {
    int cost = 0;
    int pairs = 0;
    double ours_wall = 0, theirs_wall = 0;
    double ours_cpu = 0, theirs_cpu = 0;
    double portable_wall = 0, portable_cpu = 0; // 0 unless --portable
};
std::vector<Summary> summaries;
bool with_portable = false;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Contenders {
    Salt salt{};
    std::string setting;
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    int cost;

    explicit Contenders(int c) : cost(c) {
        for (std::size_t i = 0; i < salt.size(); ++i) {
            salt[i] = static_cast<unsigned char>(0x3c + 37 * i);
        }
        char salt_text[pwmill::bcrypt::encoded_size(pwmill::bcrypt::salt_size)];
        pwmill::bcrypt::base64_encode(salt, salt_text);
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "$2b$%02d$", cost);
        setting = std::string(prefix) + std::string(salt_text, sizeof salt_text);
    }

    std::string ours() {
        const auto line = pwmill::bcrypt::hash_with_salt(
            {reinterpret_cast<const unsigned char*>(password.data()), password.size()}, cost, salt);
        return std::string(line.data(), line.size());
    }

    // The same hash as ours(), forced onto the portable kernel.
    std::string portable() {
        namespace d = pwmill::bcrypt::detail;
        std::uint32_t key[d::key_words];
        d::bcrypt_key_words(reinterpret_cast<const unsigned char*>(password.data()),
                            password.size(), key);
        std::uint32_t salt_words[d::salt_words];
        for (std::size_t i = 0; i < std::size(salt_words); ++i) {
            salt_words[i] = std::uint32_t{salt[4 * i]} << 24 |
                            std::uint32_t{salt[4 * i + 1]} << 16 |
                            std::uint32_t{salt[4 * i + 2]} << 8 | std::uint32_t{salt[4 * i + 3]};
        }
        auto state = std::make_unique<d::BlowfishState>();
        d::eks_blowfish_setup_for_kernel_comparison(d::Kernel::portable, *state, key, salt_words,
                                                    cost);
        std::uint32_t ctext[d::ctext_words] = {0x4f727068, 0x65616e42, 0x65686f6c,
                                               0x64657253, 0x63727944, 0x6f756274};
        d::encrypt_ctext_64(*state, ctext);
        unsigned char bytes[23];
        for (int i = 0; i < 23; ++i) {
            bytes[i] = static_cast<unsigned char>(ctext[i / 4] >> (24 - 8 * (i % 4)));
        }
        char hash[pwmill::bcrypt::encoded_size(23)];
        pwmill::bcrypt::base64_encode(bytes, hash);
        return std::string(hash, sizeof hash);
    }

    std::string theirs() {
        std::memset(data.get(), 0, sizeof *data);
        const std::string phrase(password);
        const char* line =
            crypt_rn(phrase.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof *data));
        if (line == nullptr) {
            std::fprintf(stderr, "libxcrypt refused the setting %s\n", setting.c_str());
            std::exit(2);
        }
        return line;
    }
};

void bm_alternating_pairs(benchmark::State& state) {
    const int cost = static_cast<int>(state.range(0));
    Contenders contenders(cost);

    // Warm-up round, and a check that all compute the same thing.
    const std::string a = contenders.ours();
    const std::string b = contenders.theirs();
    const std::string c = with_portable ? contenders.portable() : a.substr(29);
    if (a.substr(4) != b.substr(4) || c != a.substr(29)) {
        state.SkipWithError("pwmill and libxcrypt disagree");
        std::fprintf(stderr, "mismatch:\n  pwmill    %s\n  libxcrypt %s\n  portable  %s\n",
                     a.c_str(), b.c_str(), c.c_str());
        return;
    }

    // Contender k of each round: 0 ours, 1 libxcrypt, 2 the portable kernel; the order rotates.
    const int contender_count = with_portable ? 3 : 2;
    std::vector<double> wall[3], cpu[3];
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < contender_count; ++turn) {
            const int k = (turn + round) % contender_count;
            const double w0 = wall_seconds();
            const double c0 = thread_cpu_seconds();
            const std::string line = k == 0   ? contenders.ours()
                                     : k == 1 ? contenders.theirs()
                                              : contenders.portable();
            const double c1 = thread_cpu_seconds();
            const double w1 = wall_seconds();
            benchmark::DoNotOptimize(line.data());
            wall[k].push_back(w1 - w0);
            cpu[k].push_back(c1 - c0);
        }
        ++round;
    }

    Summary s;
    s.cost = cost;
    s.pairs = round;
    s.ours_wall = median(wall[0]);
    s.theirs_wall = median(wall[1]);
    s.ours_cpu = median(cpu[0]);
    s.theirs_cpu = median(cpu[1]);
    if (with_portable) {
        s.portable_wall = median(wall[2]);
        s.portable_cpu = median(cpu[2]);
    }
    summaries.push_back(s);

    state.counters["pwmill_ms"] = s.ours_wall * 1e3;
    state.counters["libxcrypt_ms"] = s.theirs_wall * 1e3;
    state.counters["ratio"] = s.ours_wall / s.theirs_wall;
    state.counters["cpu_ratio"] = s.ours_cpu / s.theirs_cpu;
    if (with_portable) {
        state.counters["portable_ratio"] = s.portable_wall / s.theirs_wall;
    }
}

int pairs_for(int cost, int requested) {
    if (requested > 0) {
        return requested;
    }
    return cost <= 10 ? 41 : cost == 11 ? 31 : cost == 12 ? 21 : 7;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 0;
    std::vector<int> costs = {10, 12};
    // Our own flags first; the rest goes to Google Benchmark.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 8) == "--pairs=") {
            pairs = std::atoi(argv[i] + 8);
        } else if (arg == "--portable") {
            with_portable = true;
        } else if (arg.substr(0, 8) == "--costs=") {
            costs.clear();
            for (const char* p = argv[i] + 8; *p != '\0';) {
                char* end = nullptr;
                costs.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
                if (end == p && *p != '\0') {
                    break;
                }
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    for (int cost : costs) {
        if (cost < pwmill::bcrypt::minimum_cost || cost > pwmill::bcrypt::maximum_cost) {
            std::fprintf(stderr, "cost %d is outside 4..31\n", cost);
            return 2;
        }
        benchmark::RegisterBenchmark("bcrypt_alternating_pairs", bm_alternating_pairs)
            ->Arg(cost)
            ->ArgName("cost")
            ->Iterations(pairs_for(cost, pairs))
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nratio of medians, pwmill / libxcrypt (alternating pairs, same password and "
                "salt; pwmill kernel: %s):\n",
                pwmill::bcrypt::detail::best_kernel() == pwmill::bcrypt::detail::Kernel::bmi
                    ? "bmi"
                    : "portable");
    for (const Summary& s : summaries) {
        std::printf("cost %2d, %3d pairs: pwmill %9.3f ms, libxcrypt %9.3f ms, ratio %.4f "
                    "(thread CPU time: %.3f / %.3f ms, ratio %.4f)\n",
                    s.cost, s.pairs, s.ours_wall * 1e3, s.theirs_wall * 1e3,
                    s.ours_wall / s.theirs_wall, s.ours_cpu * 1e3, s.theirs_cpu * 1e3,
                    s.ours_cpu / s.theirs_cpu);
        if (with_portable) {
            std::printf("         portable kernel: %9.3f ms, ratio %.4f (thread CPU time: %.3f ms, "
                        "ratio %.4f)\n",
                        s.portable_wall * 1e3, s.portable_wall / s.theirs_wall,
                        s.portable_cpu * 1e3, s.portable_cpu / s.theirs_cpu);
        }
    }
    return summaries.size() == costs.size() ? 0 : 1;
}
