#pragma once
// A value parsed from its text form, for tests that build values as text.
#include <gtest/gtest.h>

#include "Libs/ComValue.h"

namespace vt {

inline ComValue Parsed(const char* text)
{
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

}  // namespace vt
