#pragma once
// Keeps the console quiet while it lives; what was printed (gtest's failure
// lines included) goes to standard error when the test has failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/Support.h"

namespace vt {

struct Quiet {
    CaptureStdout out;
    ~Quiet()
    {
        std::string text = out.Take();
        if (::testing::Test::HasFailure())
            fprintf(stderr, "%s", text.c_str());
    }
};

}  // namespace vt
