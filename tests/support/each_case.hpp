// A table of cases for a function of one argument: each case says which rule it shows, what goes
// in and what must come out, and a failure names the case.
#pragma once

#include <gtest/gtest.h>

#include <span>

namespace pwmill::test_support {

template <typename Input, typename Expected> struct Case {
    const char* rule;
    Input input;
    Expected expected;
};

template <typename Input, typename Expected, typename Function>
void expect_each(std::span<const Case<Input, Expected>> cases, Function function) {
    for (const Case<Input, Expected>& test_case : cases) {
        SCOPED_TRACE(test_case.rule);
        EXPECT_EQ(function(test_case.input), test_case.expected);
    }
}

} // namespace pwmill::test_support
