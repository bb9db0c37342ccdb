#pragma once
// What the jansson and json-parser layers share; includes neither library.
// Reals read from members become integers without undefined behaviour, and
// the list forms of the member getters are one loop over any node type.
#include <cmath>
#include <cstdint>
#include <limits>

// Truncated toward zero and held to T's range; NaN gives 0.
template <class T>
constexpr T JSONCommon_Truncate(double v)
{
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(v))
        return 0;
    if (v <= lo)
        return std::numeric_limits<T>::min();
    if (v >= hi)
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// As unsigned 64 bits: a negative real as the integer it truncates to (as an
// integer member of that value reads), 2^64 and above as the largest value.
constexpr uint64_t JSONCommon_ToUInt64(double v)
{
    if (v < 0)
        return static_cast<uint64_t>(JSONCommon_Truncate<int64_t>(v));
    if (!(v < 18446744073709551616.0))
        return std::isnan(v) ? 0 : UINT64_MAX;
    return static_cast<uint64_t>(v);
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
#define JSONCommon_LIST_FORM(name, Node, T)                                           \
    int name##_(const Node* const* nodes, int count, const char* key, T* out)        \
    {                                                                                \
        return JSONCommon_FirstOf(nodes, count, key, out, name);                     \
    }
