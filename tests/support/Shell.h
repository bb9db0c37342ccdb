#pragma once
// Runs a command-line tool (openssl, python3, ...) through the shell in the
// current folder and hands back what it printed.
#include <cstdio>
#include <string>

namespace vt {

// The command's standard output, or "<failed>" unless it exits with 0.
// Its standard error is discarded.
inline std::string Sh(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return "<failed>";
    std::string out;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    return pclose(p) == 0 ? out : "<failed>";
}

}  // namespace vt
