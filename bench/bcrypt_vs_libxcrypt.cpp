// Our bcrypt against libxcrypt's crypt_blowfish, in alternating pairs in one process.
//
// For each cost (10 and 12 by default) one Google Benchmark run times N pairs; each pair hashes
// the same password with the same salt once with pwmill and once with libxcrypt ("$2b$"),
// swapping which goes first from pair to pair, so that both see the same machine conditions.
// The result is the ratio of the medians, ours / libxcrypt (below 1 means we are faster).
//
// pwmill picks its kernel once from CPUID (kernel_choice.cpp). Every kernel this processor can run
// joins each round as a further contender, through the library's private interface, so that the
// report shows each kernel's ratio next to the one pwmill chose; the report starts with the
// processor's name and the chosen kernel.
//
// Usage: pwmill_bench [--pairs=N] [--costs=10,12] [Google Benchmark flags]
#include "blowfish.hpp"      // private: to run each kernel by name
#include "kernel_choice.hpp" // private: the processor's name and the kernel table
#include "pwmill/bcrypt/base64.hpp"
#include "pwmill/bcrypt/bcrypt.hpp"

#include <benchmark/benchmark.h>

#include <crypt.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

namespace d = pwmill::bcrypt::detail;

// The kernels timed as contenders of their own: all that this processor supports.
std::vector<d::Kernel> runnable_kernels() {
    std::vector<d::Kernel> kernels;
    for (const d::Kernel k : d::all_kernels) {
        if (d::kernel_supported(k)) {
            kernels.push_back(k);
        }
    }
    return kernels;
}
const std::vector<d::Kernel> kernels = runnable_kernels();

struct Summary {
    int cost = 0;
    int pairs = 0;
    double ours_wall = 0, theirs_wall = 0;
    double ours_cpu = 0, theirs_cpu = 0;
    std::vector<double> kernel_wall, kernel_cpu; // in the order of `kernels`
    double ghz = 0;                              // median clock over the rounds
};
std::vector<Summary> summaries;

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

    // The same hash as ours(), forced onto `kernel`.
    std::string on_kernel(d::Kernel kernel) {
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
        d::eks_blowfish_setup_for_kernel_comparison(kernel, *state, key, salt_words, cost);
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

// Two key expansions per unit of 2^cost: 2 * 521 blocks of 16 rounds.
constexpr double rounds_per_unit = 2.0 * 521 * 16;

// The core's clock while it runs this thread, in GHz: dependent one-cycle additions per second of
// thread CPU time, for machines whose cycle counter perf cannot read. Sampled once per round of
// contenders, so that it sees the same conditions they do.
double clock_ghz() {
    std::uint64_t x = 0;
    constexpr int steps = 200'000;
    const double c0 = thread_cpu_seconds();
    for (int i = 0; i < steps; ++i) {
        // Ten additions, each waiting for the one before; the empty asm keeps them apart.
        for (int k = 0; k < 10; ++k) {
            ++x;
            __asm__("" : "+r"(x));
        }
    }
    const double c1 = thread_cpu_seconds();
    benchmark::DoNotOptimize(x);
    return 10.0 * steps / (c1 - c0) * 1e-9;
}

void bm_alternating_pairs(benchmark::State& state) {
    const int cost = static_cast<int>(state.range(0));
    Contenders contenders(cost);

    // Warm-up round, and a check that all compute the same thing.
    const std::string a = contenders.ours();
    const std::string b = contenders.theirs();
    bool agree = a.substr(4) == b.substr(4);
    for (const d::Kernel k : kernels) {
        agree = agree && contenders.on_kernel(k) == a.substr(29);
    }
    if (!agree) {
        state.SkipWithError("pwmill and libxcrypt disagree");
        std::fprintf(stderr, "mismatch:\n  pwmill    %s\n  libxcrypt %s\n", a.c_str(), b.c_str());
        for (const d::Kernel k : kernels) {
            std::fprintf(stderr, "  %-9s %s\n", d::kernel_name(k), contenders.on_kernel(k).c_str());
        }
        return;
    }

    // Contender k of each round: 0 ours, 1 libxcrypt, 2 + i kernels[i]; the order rotates.
    const int contender_count = 2 + static_cast<int>(kernels.size());
    std::vector<std::vector<double>> wall(contender_count), cpu(contender_count);
    std::vector<double> ghz;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < contender_count; ++turn) {
            const int k = (turn + round) % contender_count;
            const double w0 = wall_seconds();
            const double c0 = thread_cpu_seconds();
            const std::string line = k == 0   ? contenders.ours()
                                     : k == 1 ? contenders.theirs()
                                              : contenders.on_kernel(kernels[k - 2]);
            const double c1 = thread_cpu_seconds();
            const double w1 = wall_seconds();
            benchmark::DoNotOptimize(line.data());
            wall[k].push_back(w1 - w0);
            cpu[k].push_back(c1 - c0);
        }
        ghz.push_back(clock_ghz());
        ++round;
    }

    Summary s;
    s.cost = cost;
    s.pairs = round;
    s.ours_wall = median(wall[0]);
    s.theirs_wall = median(wall[1]);
    s.ours_cpu = median(cpu[0]);
    s.theirs_cpu = median(cpu[1]);
    s.ghz = median(ghz);
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        s.kernel_wall.push_back(median(wall[2 + i]));
        s.kernel_cpu.push_back(median(cpu[2 + i]));
    }
    summaries.push_back(s);

    state.counters["pwmill_ms"] = s.ours_wall * 1e3;
    state.counters["libxcrypt_ms"] = s.theirs_wall * 1e3;
    state.counters["ratio"] = s.ours_wall / s.theirs_wall;
    state.counters["cpu_ratio"] = s.ours_cpu / s.theirs_cpu;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        state.counters[std::string(d::kernel_name(kernels[i])) + "_ratio"] =
            s.kernel_wall[i] / s.theirs_wall;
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

    std::printf("\nprocessor: %s; pwmill kernel: %s (runnable here:", d::processor_name().c_str(),
                d::kernel_name(d::best_kernel()));
    for (const d::Kernel k : kernels) {
        std::printf(" %s", d::kernel_name(k));
    }
    std::printf(")\nratio of medians, pwmill / libxcrypt (alternating pairs, same password and "
                "salt):\n");
    for (const Summary& s : summaries) {
        std::printf("cost %2d, %3d pairs: pwmill %9.3f ms, libxcrypt %9.3f ms, ratio %.4f "
                    "(thread CPU time: %.3f / %.3f ms, ratio %.4f)\n",
                    s.cost, s.pairs, s.ours_wall * 1e3, s.theirs_wall * 1e3,
                    s.ours_wall / s.theirs_wall, s.ours_cpu * 1e3, s.theirs_cpu * 1e3,
                    s.ours_cpu / s.theirs_cpu);
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            std::printf("      %-8s kernel: %9.3f ms, ratio %.4f (thread CPU time: %.3f ms, "
                        "ratio %.4f)\n",
                        d::kernel_name(kernels[i]), s.kernel_wall[i] * 1e3,
                        s.kernel_wall[i] / s.theirs_wall, s.kernel_cpu[i] * 1e3,
                        s.kernel_cpu[i] / s.theirs_cpu);
        }
        // Thread CPU time over all rounds of the hash; from cost 10 up the work done once per
        // hash is below 0.2 % of it.
        const double rounds = std::ldexp(rounds_per_unit, s.cost);
        std::printf("      cycles per round (clock %.3f GHz from dependent additions): pwmill "
                    "%.2f, libxcrypt %.2f",
                    s.ghz, s.ours_cpu / rounds * 1e9 * s.ghz, s.theirs_cpu / rounds * 1e9 * s.ghz);
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            std::printf(", %s %.2f", d::kernel_name(kernels[i]),
                        s.kernel_cpu[i] / rounds * 1e9 * s.ghz);
        }
        std::printf("\n");
    }
    // A hash costs k + a * 2^cost: k is the work done once (setup, the final encryption, and for
    // libxcrypt a self-test hash at cost 0 on every call), which is why the ratio drifts with the
    // cost. Runs at costs c and c + 1 give k = 2 T(c) - T(c + 1): a difference of two medians
    // taken at different times, so it wants many pairs and a quiet machine.
    for (std::size_t i = 0; i + 1 < summaries.size(); ++i) {
        const Summary& lo = summaries[i];
        const Summary& hi = summaries[i + 1];
        if (hi.cost == lo.cost + 1) {
            std::printf("work done once per hash, 2 T(%d) - T(%d) in thread CPU time: pwmill "
                        "%.3f ms, libxcrypt %.3f ms\n",
                        lo.cost, hi.cost, (2 * lo.ours_cpu - hi.ours_cpu) * 1e3,
                        (2 * lo.theirs_cpu - hi.theirs_cpu) * 1e3);
        }
    }
    return summaries.size() == costs.size() ? 0 : 1;
}
