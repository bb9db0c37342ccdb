#pragma once
// Wiping secrets: keys, plaintexts, passphrases, passwords and whatever was
// derived from them. A plain memset before a buffer goes out of scope or is
// freed is a dead store the optimiser removes; this wipe is always done.
// It is the one way the program clears a secret.
#include <cstddef>
#include <type_traits>

// Zeroes length bytes at area (nothing for length 0, area may then be NULL).
void Secret_Wipe(void* area, size_t length);

// Zeroes the whole object or array (not what a pointer points to).
template <class T>
inline void Secret_Wipe(T& object)
{
    static_assert(!std::is_pointer_v<T>, "wipe the area a pointer points to with its length");
    static_assert(std::is_trivially_copyable_v<T>, "a wiped object must hold plain bytes");
    Secret_Wipe(&object, sizeof object);
}

// Wipes the object when the scope ends, on every way out of it.
template <class T>
struct Secret_WipeOnExit {
    T& object;
    explicit Secret_WipeOnExit(T& o) : object(o) {}
    ~Secret_WipeOnExit() { Secret_Wipe(object); }
    Secret_WipeOnExit(const Secret_WipeOnExit&) = delete;
    Secret_WipeOnExit& operator=(const Secret_WipeOnExit&) = delete;
};
