#pragma once
// Declares that a benchmark is to be reported against a baseline measured in
// the same run: the shared main prints "ratio NAME / BASELINE = X".
#include <string>

namespace vb {
int Ratio(const std::string& name, const std::string& baseline);
}
#define VB_CAT2(a, b) a##b
#define VB_CAT(a, b) VB_CAT2(a, b)
#define VORN_RATIO(name, baseline) static int VB_CAT(vb_ratio_, __LINE__) = vb::Ratio(name, baseline)
