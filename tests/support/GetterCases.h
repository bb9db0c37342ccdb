#pragma once
// A table of getter results for the two JSON layers' tests: each row the code
// a getter gave and the value its out held after, against what is expected.
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace vt {

struct GetterCase {
    const char* name;
    std::pair<int, double> got;  // the code and the out value
    int code;
    double value;
};

template <size_t N>
void ExpectCases(const GetterCase (&cases)[N])
{
    for (const GetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.first, c.code);
        EXPECT_EQ(c.got.second, c.value);
    }
}

}  // namespace vt
