#pragma once
// Runs the independent command-line tools the digest and cipher tests check against.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/Shell.h"

namespace vt {

// Standard output of a shell command, trailing newline dropped.
inline std::string Shell(const std::string& command)
{
    std::string out = Sh(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The longest sweep message: byte i is i * 131 + 7.
inline std::vector<uint8_t> SweepMessage(size_t length)
{
    std::vector<uint8_t> m(length);
    for (size_t i = 0; i < length; i++)
        m[i] = uint8_t(i * 131 + 7);
    return m;
}

// Python hashlib's hex digests of the sweep messages of lengths 0 to last.
inline std::vector<std::string> HashlibSweep(const std::string& algorithm, int last)
{
    std::string script = "import hashlib\n"
                         "m = bytes((i * 131 + 7) & 255 for i in range(" +
                         std::to_string(last) +
                         "))\n"
                         "for n in range(" +
                         std::to_string(last + 1) + "): print(hashlib." + algorithm + "(m[:n]).hexdigest())\n";
    std::istringstream lines(Shell("python3 -c '" + script + "'"));
    std::vector<std::string> digests;
    for (std::string line; std::getline(lines, line);)
        digests.push_back(line);
    return digests;
}

}  // namespace vt
