/*
 * Pins how a requested cost becomes an effective one, and how generate joins that rule with a salt
 * source and the hash. The expected order is cost first, then one draw of salt, then hashing, so a
 * refused cost must leave the source untouched. FakeSource stands in for the random generator: it
 * makes the salt known, counts the draws and can fail on demand. Expected lines come from
 * hash_text with the same salt, so these tests check the plumbing and not the hash algorithm.
 */
#include "bcrypt_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pwmill::bcrypt {
namespace {

using testing::bytes_of;

// Anything below 4 becomes 10, not the nearest allowed cost: 3 gives 10, not 4.
TEST(CostRule, LowCostsBecomeTheFallback) {
    for (std::int32_t cost : {3, 2, 1, 0, -1, -100, INT32_MIN}) {
        EXPECT_EQ(effective_cost(cost), std::optional<int>(10)) << cost;
    }
}

TEST(CostRule, CostsInRangeStay) {
    for (std::int32_t cost = 4; cost <= 31; ++cost) {
        EXPECT_EQ(effective_cost(cost), std::optional<int>(cost));
    }
}

// No clamping at the top: 32 yields no cost at all instead of 31.
TEST(CostRule, HighCostsAreRefused) {
    for (std::int32_t cost : {32, 33, 100, INT32_MAX}) {
        EXPECT_EQ(effective_cost(cost), std::nullopt) << cost;
    }
}

TEST(CostRule, ErrorMessageIsExact) {
    EXPECT_EQ(cost_error_message(32), "bcrypt: cost 32 is outside allowed range (4,31)");
    EXPECT_EQ(cost_error_message(INT32_MAX),
              "bcrypt: cost 2147483647 is outside allowed range (4,31)");
    // effective_cost would not refuse this value, but the message must still print the full
    // negative number.
    EXPECT_EQ(cost_error_message(INT32_MIN),
              "bcrypt: cost -2147483648 is outside allowed range (4,31)");
}

// A salt source that counts its calls and hands out a fixed salt (or an error).
struct FakeSource {
    int calls = 0;
    Salt salt{};
    // Its presence makes the source fail, whatever the text.
    std::optional<std::string> error;

    // The returned callable points back at this object, so the FakeSource must outlive it and stay
    // where it is.
    SaltSource source() {
        return [this](std::span<unsigned char> destination) -> std::optional<std::string> {
            // Counted before the error check, so a failed draw counts as well.
            ++calls;
            if (error) {
                return error;
            }
            EXPECT_EQ(destination.size(), salt_size);
            std::copy(salt.begin(), salt.end(), destination.begin());
            return std::nullopt;
        };
    }
};

TEST(Generate, RefusedCostDrawsNoSalt) {
    for (std::int32_t cost : {32, 1000, INT32_MAX}) {
        FakeSource fake;
        const HashResult result = generate(bytes_of("pw"), cost, fake.source());
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error, cost_error_message(cost));
        EXPECT_EQ(fake.calls, 0);
    }
}

TEST(Generate, DrawsOneSaltAndHashesWithIt) {
    FakeSource fake;
    for (std::size_t i = 0; i < fake.salt.size(); ++i) {
        // Runs from 0xf0 down to 0xe1: all bytes differ, so a salt passed on in another order
        // would change the line.
        fake.salt[i] = static_cast<unsigned char>(0xf0 - i);
    }
    const HashResult result = generate(bytes_of("hunter2"), 5, fake.source());
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(std::string(result.text()), testing::hash_text("hunter2", 5, fake.salt));
    EXPECT_EQ(result.text().substr(0, 7), "$2a$05$");
}

TEST(Generate, LowCostHashesAtTheFallbackCost) {
    for (std::int32_t cost : {0, -1, INT32_MIN}) {
        FakeSource fake;
        const HashResult result = generate(bytes_of("x"), cost, fake.source());
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(fake.calls, 1);
        // The line names the cost really used, 10, and not the one asked for.
        EXPECT_EQ(result.text().substr(0, 7), "$2a$10$");
        EXPECT_EQ(std::string(result.text()), testing::hash_text("x", 10, fake.salt));
    }
}

TEST(Generate, SaltSourceErrorIsPassedThroughUnchanged) {
    FakeSource fake;
    fake.error = "random: cannot read /dev/urandom: No such file or directory";
    const HashResult result = generate(bytes_of("x"), 4, fake.source());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error, "random: cannot read /dev/urandom: No such file or directory");
    EXPECT_EQ(fake.calls, 1);
}

TEST(Generate, AnEmptyErrorFromTheSourceStillFails) {
    FakeSource fake;
    // Assigning a string gives the optional a value, so the source reports failure. The result
    // must go by that and not by the message's text.
    fake.error = "";
    const HashResult result = generate(bytes_of("x"), 4, fake.source());
    EXPECT_FALSE(result.ok());
}

TEST(Generate, MissingSaltSourceFails) {
    // Cost 4 is allowed, so the failure can only come from the source that holds no callable.
    const HashResult result = generate(bytes_of("x"), 4, SaltSource{});
    EXPECT_FALSE(result.ok());
}

} // namespace
} // namespace pwmill::bcrypt
