#pragma once
// The one body behind every X_InitializePtr and X_DisposePtr: a record comes
// from the tracked allocator, is set up in place by its Initialize and is
// handed out through the caller's pointer, whose owner then owns it; DisposePtr
// runs the record's Dispose, frees it and clears that pointer. What differs
// between modules (zeroed memory, which set-up results fail, what is returned
// and printed, what a failed set-up leaves to undo) is a HeapRecord_Rule
// written where the operation is defined.
#include <climits>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

// HeapRecord_Rule::failed for an InitializePtr that returns its set-up's own code.
constexpr int HeapRecord_OWN = INT_MIN;

// The defaults are the common rule: memory not zeroed, any non-zero set-up
// result fails, -2 returned, nothing printed, nothing to undo.
template <class T>
struct HeapRecord_Rule {
    bool zeroed = false;             // WAllocator_Calloc: the record starts all zero
    bool onlyNegativeFails = false;  // a set-up result of 0 or more succeeds and is InitializePtr's result
    int failed = -2;                 // InitializePtr's result when the set-up fails, or HeapRecord_OWN
    const char* log = nullptr;       // printed with the set-up's result when it fails
    void (*undo)(T*) = nullptr;      // releases what a failed set-up left behind, before the record is freed
    uint8_t T::*heap = nullptr;      // set to 1 once set up: the record's Dispose then frees it itself
    void (*noMemory)() = nullptr;    // runs when the record cannot be allocated (InitializePtr gives -1)
};

// Allocates a T, runs setup(record, args...) on it (a set-up returning void
// cannot fail) and on success stores the record in *out. 0 (or the set-up's
// result under onlyNegativeFails), -1 no memory, rule.failed when the set-up
// fails: the record is then freed and *out left as it was.
template <class T, class Setup, class... Args>
int HeapRecord_InitializePtr(T** out, const HeapRecord_Rule<T>& rule, Setup&& setup, Args&&... args)
{
    static_assert(std::is_trivially_default_constructible_v<T>, "a heap record is a plain struct set up in place");
    void* block = rule.zeroed ? WAllocator_Calloc(sizeof(T)) : WAllocator_Alloc(sizeof(T));
    if (!block) {
        if (rule.noMemory)
            rule.noMemory();
        return -1;
    }
    T* record = static_cast<T*>(block);  // a plain struct: the allocation itself makes it
    int r = 0;
    if constexpr (std::is_void_v<std::invoke_result_t<Setup, T*, Args...>>)
        std::invoke(setup, record, std::forward<Args>(args)...);
    else
        r = std::invoke(setup, record, std::forward<Args>(args)...);
    if (rule.onlyNegativeFails ? r < 0 : r != 0) {
        if (rule.log)
            wrintf(rule.log, r);
        if (rule.undo)
            rule.undo(record);
        WAllocator_Free(record);
        return rule.failed == HeapRecord_OWN ? r : rule.failed;
    }
    if (rule.heap)
        record->*rule.heap = 1;
    *out = record;
    return rule.onlyNegativeFails ? r : 0;
}

// The same under the common rule.
template <class T, class Setup, class... Args>
requires std::is_invocable_v<Setup, T*, Args...>
int HeapRecord_InitializePtr(T** out, Setup&& setup, Args&&... args)
{
    return HeapRecord_InitializePtr(out, HeapRecord_Rule<T>{}, std::forward<Setup>(setup), std::forward<Args>(args)...);
}

// Disposes and frees *record and clears the pointer; nothing for a NULL
// pointer or record. What Dispose returns is not looked at.
template <class T, class Dispose>
void HeapRecord_DisposePtr(T** record, Dispose&& dispose)
{
    if (!record || !*record)
        return;
    std::invoke(dispose, *record);
    WAllocator_Free(*record);
    *record = nullptr;
}

// For a Dispose that may refuse (non-zero, nothing released): the record and
// the pointer then stay and that result is returned; else as above, and 0.
template <class T>
int HeapRecord_DisposePtrUnlessRefused(T** record, int (*dispose)(T*))
{
    if (!record || !*record)
        return 0;
    if (const int r = dispose(*record); r != 0)
        return r;
    WAllocator_Free(*record);
    *record = nullptr;
    return 0;
}

// For a record whose Dispose frees it itself (a heap flag, or a task that
// frees it later): runs it and clears the pointer.
template <class T>
void HeapRecord_ReleasePtr(T** record, void (*dispose)(T*))
{
    if (!record || !*record)
        return;
    dispose(*record);
    *record = nullptr;
}
