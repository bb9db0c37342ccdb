#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <list>
#include <random>
#include <vector>

#include "Libs/LinkedList.h"
#include "Libs/WAllocator.h"
#include "support/Support.h"

namespace {

void* FailMalloc(size_t) { return nullptr; }
constexpr WAllocator_Source kFailing = {FailMalloc, nullptr};

// Stops allocation while it lives.
struct OutOfMemory {
    OutOfMemory() { WAllocator_SetSource(&kFailing); }
    ~OutOfMemory() { WAllocator_SetSource(nullptr); }
};

// The list's links agree with the model, and tail is NULL exactly while count <= 1.
void ExpectSame(const LinkedList& list, const std::list<void*>& model)
{
    ASSERT_EQ(list.count, static_cast<int>(model.size()));
    const LinkedListNode* prev = nullptr;
    const LinkedListNode* node = list.head;
    for (void* item : model) {
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->item, item);
        ASSERT_EQ(node->prev, prev);
        prev = node;
        node = node->next;
    }
    ASSERT_EQ(node, nullptr);
    if (model.size() <= 1)
        ASSERT_EQ(list.tail, nullptr);
    else
        ASSERT_EQ(list.tail, prev);
    ASSERT_EQ(LinkedList_GetLastNode(&list), prev);
    ASSERT_EQ(LinkedList_GetFirst(&list), model.empty() ? nullptr : model.front());
    ASSERT_EQ(LinkedList_GetLast(&list), model.empty() ? nullptr : model.back());
}

TEST(LinkedList, AgreesWithAModelUnderRandomOperations)
{
    static int pool[12];  // items; a few are never inserted, and the rest repeat
    auto item = [](unsigned k) { return static_cast<void*>(&pool[k % 12]); };
    std::mt19937 rng(2024);
    LinkedList list;
    LinkedList_Initialize(&list);
    std::list<void*> model;
    auto at = [&](int i) { return std::next(model.begin(), i); };
    auto find = [&](void* p) { return std::find(model.begin(), model.end(), p); };

    for (int step = 0; step < 100000; step++) {
        SCOPED_TRACE(step);
        const int n = static_cast<int>(model.size());
        const int index = static_cast<int>(rng() % (n + 2));  // up to count + 1
        void* p = item(rng() % (n > 40 ? 12 : 9));            // lists grow while they are short
        list.changed = 0;
        bool changes = true;
        switch (rng() % 12) {
        case 0:
            ASSERT_EQ(LinkedList_AddFirst(&list, p), 0);
            model.push_front(p);
            break;
        case 1:
            ASSERT_EQ(LinkedList_AddLast(&list, p), 0);
            model.push_back(p);
            break;
        case 2:
            if (index > n) {
                ASSERT_EQ(LinkedList_Add(&list, p, index), -2);
                changes = false;
            } else {
                ASSERT_EQ(LinkedList_Add(&list, p, index), 0);
                model.insert(at(index), p);
            }
            break;
        case 3: {
            if (index >= n) {
                changes = false;
                break;
            }
            LinkedListNode* node = list.head;
            for (int i = 0; i < index; i++)
                node = node->next;
            ASSERT_EQ(LinkedList_InsertBefore(&list, node, p), 0);
            model.insert(at(index), p);
            break;
        }
        case 4: {
            auto it = find(p);
            ASSERT_EQ(LinkedList_Remove(&list, p), it == model.end() ? nullptr : p);
            if (it == model.end())
                changes = false;
            else
                model.erase(it);
            break;
        }
        case 5:
            if (index >= n) {
                ASSERT_EQ(LinkedList_RemoveAt(&list, index), nullptr);
                changes = false;
            } else {
                ASSERT_EQ(LinkedList_RemoveAt(&list, index), *at(index));
                model.erase(at(index));
            }
            break;
        case 6:
            ASSERT_EQ(LinkedList_RemoveFirst(&list), n ? model.front() : nullptr);
            if (n)
                model.pop_front();
            else
                changes = false;
            break;
        case 7:
            ASSERT_EQ(LinkedList_RemoveLast(&list), n ? model.back() : nullptr);
            if (n)
                model.pop_back();
            else
                changes = false;
            break;
        case 8:
        case 9: {
            const bool to_start = rng() % 2;
            auto it = find(p);
            const int result = to_start ? LinkedList_MoveToStart(&list, p) : LinkedList_MoveToEnd(&list, p);
            if (it == model.end()) {
                ASSERT_EQ(result, 1);
                changes = false;
            } else {
                ASSERT_EQ(result, 0);
                model.erase(it);
                if (to_start)
                    model.push_front(p);
                else
                    model.push_back(p);
            }
            break;
        }
        case 10: {
            changes = false;  // lookups only
            auto it = find(p);
            ASSERT_EQ(LinkedList_IndexOf(&list, p), it == model.end() ? -1 : std::distance(model.begin(), it));
            ASSERT_EQ(LinkedList_Get(&list, index), index < n ? *at(index) : nullptr);
            break;
        }
        case 11:
            if (rng() % 20) {
                changes = false;
                break;
            }
            LinkedList_Clear(&list);
            changes = n > 0;
            model.clear();
            break;
        }
        ASSERT_EQ(list.changed, changes ? 1 : 0);
        ExpectSame(list, model);
    }
    LinkedList_Dispose(&list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.changed, 0);
}

TEST(LinkedList, OutOfMemoryLeavesTheListUnchanged)
{
    int a, b;
    LinkedList list;
    LinkedList_Initialize(&list);
    LinkedList_AddLast(&list, &a);
    LinkedList_AddLast(&list, &b);
    list.changed = 0;
    {
        OutOfMemory oom;
        EXPECT_EQ(LinkedList_Create(&a), nullptr);
        EXPECT_EQ(LinkedList_AddFirst(&list, &a), -1);
        EXPECT_EQ(LinkedList_AddLast(&list, &a), -1);
        EXPECT_EQ(LinkedList_Add(&list, &a, 1), -1);
        EXPECT_EQ(LinkedList_InsertBefore(&list, list.head, &a), -1);
        EXPECT_EQ(LinkedList_MoveToStart(&list, &b), 0);  // relinks, needs no memory
    }
    ExpectSame(list, {&b, &a});
    LinkedList_Dispose(&list);
}

struct Calls {
    std::vector<int> order;
};

int Record(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument)
{
    static_cast<Calls*>(hooks->owner)->order.push_back(*static_cast<int*>(hook->user));
    return *static_cast<int*>(hook->user);
}

int UnhookSelf(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument)
{
    Record(hooks, event, hook, argument);
    return EventHooks_Unhook(hooks, hook);
}

TEST(EventHooks, RaisesMatchingHooksInOrderAndReturnsTheLargest)
{
    int one = 1, three = 3, two = 2, minus7 = -7, five = 5;
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int*>> hooks;  // event, result
        uint32_t event;
        int expected;
        std::vector<int> called;
    };
    const Case cases[] = {
        {"no hooks", {}, 1, INT_MIN, {}},
        {"no match", {{5, &five}}, 6, INT_MIN, {}},
        {"largest wins", {{4, &one}, {4, &three}, {4, &two}}, 4, 3, {1, 3, 2}},
        {"negative single", {{4, &minus7}}, 4, -7, {-7}},
        {"every event", {{EVENTHOOKS_ALL_EVENTS, &two}, {5, &five}}, 0x7FFFFFFE, 2, {2}},
        {"unsigned event", {{-1, &one}}, 0xFFFFFFFFu, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        EventHooks hooks;
        EventHooks_Initialize(&hooks, &calls);
        for (auto [event, result] : c.hooks)
            ASSERT_NE(EventHooks_HookEvent(&hooks, event, result, Record), nullptr);
        EXPECT_EQ(EventHooks_NewEvent(&hooks, c.event, nullptr), c.expected);
        EXPECT_EQ(calls.order, c.called);
        EventHooks_Dispose(&hooks);
        EXPECT_EQ(hooks.list.count, 0);
    }
}

TEST(EventHooks, SelfUnhookDuringARaiseAndUnlistedUnhook)
{
    int one = 1, two = 2, three = 3;
    Calls calls;
    EventHooks hooks;
    EventHooks_Initialize(&hooks, &calls);
    EventHooks_Hook(&hooks, &one, Record);
    EventHooks_Hook(&hooks, &two, UnhookSelf);
    EventHooks_Hook(&hooks, &three, Record);
    EXPECT_EQ(EventHooks_NewEvent(&hooks, 9, nullptr), 3);
    EXPECT_EQ(calls.order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(hooks.list.count, 2);
    EXPECT_EQ(EventHooks_NewEvent(&hooks, 9, nullptr), 3);
    EXPECT_EQ(calls.order, (std::vector<int>{1, 2, 3, 1, 3}));

    // A hook that is not in the list is still freed (ASan reports a leak otherwise).
    EventHooks other;
    EventHooks_Initialize(&other, &calls);
    EventHook* stray = EventHooks_Hook(&other, &one, Record);
    LinkedList_Remove(&other.list, stray);
    EXPECT_EQ(EventHooks_Unhook(&hooks, stray), 0);
    EXPECT_EQ(hooks.list.count, 2);

    {
        OutOfMemory oom;
        EXPECT_EQ(EventHooks_Hook(&hooks, &one, Record), nullptr);
    }
    EXPECT_EQ(hooks.list.count, 2);
    EventHooks_Dispose(&hooks);
    EventHooks_Dispose(&other);
}

TEST(Queue, FirstInFirstOut)
{
    int items[4];
    Queue queue;
    Queue_Init(&queue);
    EXPECT_EQ(Queue_Pop(&queue), nullptr);
    EXPECT_EQ(Queue_Peek(&queue), nullptr);
    EXPECT_EQ(queue.count, 0);

    for (int round = 0; round < 2; round++) {  // the second round enqueues after the last pop
        SCOPED_TRACE(round);
        for (int& item : items)
            ASSERT_NE(Queue_Enqueue(&queue, &item), nullptr);
        EXPECT_EQ(queue.count, 4);
        for (int& item : items) {
            EXPECT_EQ(Queue_Peek(&queue), &item);
            EXPECT_EQ(Queue_Pop(&queue), &item);
        }
        EXPECT_EQ(queue.count, 0);
        EXPECT_EQ(Queue_Pop(&queue), nullptr);
    }

    Queue_Enqueue(&queue, &items[0]);
    {
        OutOfMemory oom;
        EXPECT_EQ(Queue_Enqueue(&queue, &items[1]), nullptr);
    }
    EXPECT_EQ(queue.count, 1);
    Queue_Enqueue(&queue, &items[2]);
    Queue_Clear(&queue);
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.tail, nullptr);
    EXPECT_EQ(queue.count, 0);
    Queue_Enqueue(&queue, &items[3]);
    EXPECT_EQ(Queue_Pop(&queue), &items[3]);
    Queue_Dispose(&queue);
}

}  // namespace
