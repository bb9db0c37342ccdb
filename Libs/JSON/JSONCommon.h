#pragma once
// What the jansson and json-parser layers share; includes neither library.
// Numbers become the getters' types only where those can hold them (never
// wrapped modulo 2^32 nor clamped), and the list forms of the member getters
// are one loop over any node type.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

// The member getters' code for a number that the target type cannot hold: it
// is not that value, so it is refused rather than wrapped or clamped.
inline constexpr int JSONCommon_OUT_OF_RANGE = -5;

// An integer as T; false when T cannot hold it.
template <class T>
inline bool JSONCommon_FromInteger(int64_t v, T* out)
{
    if constexpr (std::is_integral_v<T>)
        if (!std::in_range<T>(v))
            return false;
    *out = static_cast<T>(v);
    return true;
}

// A real as T: truncated toward zero for an integer type, narrowed for float;
// false when T cannot hold it (a NaN neither).
template <class T>
inline bool JSONCommon_FromReal(double v, T* out)
{
    if constexpr (std::is_integral_v<T>) {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double past = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;  // exact: a power of 2
        double t = std::trunc(v);
        if (!(t >= lo && t < past))
            return false;
        *out = static_cast<T>(t);
    } else {
        if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<T>::max())))
            return false;
        *out = static_cast<T>(v);
    }
    return true;
}

// A decimal integer text as T, read as far as it goes (end set as strtol
// does): 0, or JSONCommon_OUT_OF_RANGE when T cannot hold it ("-1" for an
// unsigned type among them).
template <class T>
inline int JSONCommon_FromText(const char* text, char** end, T* out)
{
    errno = 0;
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    bool ok;
    if (std::is_signed_v<T> || *p == '-') {
        long long v = strtoll(text, end, 10);
        ok = errno != ERANGE && JSONCommon_FromInteger<T>(v, out);
    } else {
        unsigned long long v = strtoull(text, end, 10);
        ok = errno != ERANGE && std::in_range<T>(v) && (*out = static_cast<T>(v), true);
    }
    return ok ? 0 : JSONCommon_OUT_OF_RANGE;
}

// A list form: get on the non-NULL nodes in order until one gives 0; that 0,
// the last node's code, or -1 when no node was tried.
template <class Node, class T, class Getter>
int JSONCommon_FirstOf(const Node* const* nodes, int count, const char* key, T* out, Getter get)
{
    int code = -1;
    for (int i = 0; nodes && i < count; i++)
        if (nodes[i] && (code = get(nodes[i], key, out)) == 0)
            break;
    return code;
}

// Defines name_ (the list form) over the getter name.
#define JSONCommon_LIST_FORM(name, Node, T)                                   \
    int name##_(const Node* const* nodes, int count, const char* key, T* out) \
    {                                                                         \
        return JSONCommon_FirstOf(nodes, count, key, out, name);              \
    }
