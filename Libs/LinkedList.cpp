// Pointer lists. The list keeps tail NULL while it holds 0 or 1 nodes, so the
// last node is always "tail, or head when tail is NULL".
#include "Libs/LinkedList.h"

#include <climits>

#include "Libs/WAllocator.h"

namespace {

LinkedListNode* LastNode(const LinkedList* list) { return list->tail ? list->tail : list->head; }

LinkedListNode* NodeAt(const LinkedList* list, int index)
{
    if (index < 0 || index >= list->count)
        return nullptr;
    if (index == list->count - 1)
        return LastNode(list);
    LinkedListNode* node = list->head;
    while (index-- > 0)
        node = node->next;
    return node;
}

LinkedListNode* FindNode(const LinkedList* list, const void* item)
{
    for (LinkedListNode* node = list->head; node; node = node->next)
        if (node->item == item)
            return node;
    return nullptr;
}

// Takes the node out of the list without freeing it.
void Unlink(LinkedList* list, LinkedListNode* node)
{
    LinkedListNode* prev = node->prev;
    LinkedListNode* next = node->next;
    if (prev)
        prev->next = next;
    else
        list->head = next;
    if (next)
        next->prev = prev;
    else
        list->tail = prev;
    node->prev = node->next = nullptr;
    if (--list->count <= 1)
        list->tail = nullptr;
    list->changed = 1;
}

void* RemoveNode(LinkedList* list, LinkedListNode* node)
{
    if (!node)
        return nullptr;
    void* item = node->item;
    Unlink(list, node);
    WAllocator_Free(node);
    return item;
}

void LinkFirst(LinkedList* list, LinkedListNode* node)
{
    if (list->head) {
        node->next = list->head;
        list->head->prev = node;
        if (!list->tail)
            list->tail = list->head;
    }
    list->head = node;
    list->count++;
    list->changed = 1;
}

void LinkLast(LinkedList* list, LinkedListNode* node)
{
    if (LinkedListNode* last = LastNode(list)) {
        last->next = node;
        node->prev = last;
        list->tail = node;
    } else {
        list->head = node;
    }
    list->count++;
    list->changed = 1;
}

}  // namespace

int LinkedList_Initialize(LinkedList* list)
{
    *list = LinkedList{};
    return 0;
}

LinkedListNode* LinkedList_Create(void* item)
{
    auto* node = static_cast<LinkedListNode*>(WAllocator_Alloc(sizeof(LinkedListNode)));
    if (node)
        *node = LinkedListNode{item, nullptr, nullptr};
    return node;
}

int LinkedList_AddFirst(LinkedList* list, void* item)
{
    LinkedListNode* node = LinkedList_Create(item);
    if (!node)
        return -1;
    LinkFirst(list, node);
    return 0;
}

int LinkedList_AddLast(LinkedList* list, void* item)
{
    LinkedListNode* node = LinkedList_Create(item);
    if (!node)
        return -1;
    LinkLast(list, node);
    return 0;
}

int LinkedList_Add(LinkedList* list, void* item, int index)
{
    if (index < 0 || index > list->count)
        return -2;
    if (index == 0)
        return LinkedList_AddFirst(list, item);
    if (index == list->count)
        return LinkedList_AddLast(list, item);
    return LinkedList_InsertBefore(list, NodeAt(list, index), item);
}

int LinkedList_InsertBefore(LinkedList* list, LinkedListNode* node, void* item)
{
    LinkedListNode* node_new = LinkedList_Create(item);
    if (!node_new)
        return -1;
    LinkedList__Internal_InsertBefore(list, node, node_new);
    list->count++;
    list->changed = 1;
    return 0;
}

int LinkedList__Internal_InsertBefore(LinkedList* list, LinkedListNode* node, LinkedListNode* node_new)
{
    LinkedListNode* prev = node->prev;
    node_new->next = node;
    node->prev = node_new;
    node_new->prev = prev;
    if (prev) {
        prev->next = node_new;
    } else {
        list->head = node_new;
        if (!list->tail)
            list->tail = node;  // node was the only one
    }
    return 0;
}

int LinkedList_IndexOf(const LinkedList* list, const void* item)
{
    int index = 0;
    for (LinkedListNode* node = list->head; node; node = node->next, index++)
        if (node->item == item)
            return index;
    return -1;
}

void* LinkedList_Get(const LinkedList* list, int index)
{
    LinkedListNode* node = NodeAt(list, index);
    return node ? node->item : nullptr;
}

void* LinkedList_GetFirst(const LinkedList* list) { return list->head ? list->head->item : nullptr; }

void* LinkedList_GetLast(const LinkedList* list)
{
    LinkedListNode* last = LastNode(list);
    return last ? last->item : nullptr;
}

LinkedListNode* LinkedList_GetFirstNode(const LinkedList* list) { return list->head; }
LinkedListNode* LinkedList_GetLastNode(const LinkedList* list) { return LastNode(list); }

void* LinkedList_Remove(LinkedList* list, const void* item) { return RemoveNode(list, FindNode(list, item)); }
void* LinkedList_RemoveAt(LinkedList* list, int index) { return RemoveNode(list, NodeAt(list, index)); }
void* LinkedList_RemoveFirst(LinkedList* list) { return RemoveNode(list, list->head); }
void* LinkedList_RemoveLast(LinkedList* list) { return RemoveNode(list, LastNode(list)); }

// Moving relinks the existing node, so it cannot fail for want of memory.
int LinkedList_MoveToStart(LinkedList* list, void* item)
{
    LinkedListNode* node = FindNode(list, item);
    if (!node)
        return 1;
    Unlink(list, node);
    LinkFirst(list, node);
    return 0;
}

int LinkedList_MoveToEnd(LinkedList* list, void* item)
{
    LinkedListNode* node = FindNode(list, item);
    if (!node)
        return 1;
    Unlink(list, node);
    LinkLast(list, node);
    return 0;
}

void LinkedList_Clear(LinkedList* list)
{
    for (LinkedListNode* node = list->head; node;) {
        LinkedListNode* next = node->next;
        WAllocator_Free(node);
        node = next;
    }
    if (list->count > 0)
        list->changed = 1;
    list->head = list->tail = nullptr;
    list->count = 0;
}

void LinkedList_Dispose(LinkedList* list)
{
    LinkedList_Clear(list);
    *list = LinkedList{};
}

int EventHooks_Initialize(EventHooks* hooks, void* owner)
{
    LinkedList_Initialize(&hooks->list);
    hooks->owner = owner;
    return 0;
}

EventHook* EventHooks_HookEvent(EventHooks* hooks, int32_t event, void* user, EventHook_Callback callback)
{
    auto* hook = static_cast<EventHook*>(WAllocator_Alloc(sizeof(EventHook)));
    if (!hook)
        return nullptr;
    *hook = EventHook{event, user, callback};
    if (LinkedList_AddLast(&hooks->list, hook) != 0) {
        WAllocator_Free(hook);
        return nullptr;
    }
    return hook;
}

EventHook* EventHooks_Hook(EventHooks* hooks, void* user, EventHook_Callback callback)
{
    return EventHooks_HookEvent(hooks, EVENTHOOKS_ALL_EVENTS, user, callback);
}

int EventHooks_Unhook(EventHooks* hooks, EventHook* hook)
{
    LinkedList_Remove(&hooks->list, hook);
    WAllocator_Free(hook);
    return 0;
}

int EventHooks_NewEvent(EventHooks* hooks, uint32_t event, void* argument)
{
    int result = INT_MIN;
    for (LinkedListNode* node = hooks->list.head; node;) {
        LinkedListNode* next = node->next;  // the callback may unhook its own hook
        auto* hook = static_cast<EventHook*>(node->item);
        if (hook->event == EVENTHOOKS_ALL_EVENTS || static_cast<uint32_t>(hook->event) == event) {
            const int value = hook->callback(hooks, event, hook, argument);
            if (value > result)
                result = value;
        }
        node = next;
    }
    return result;
}

void EventHooks_Dispose(EventHooks* hooks)
{
    for (LinkedListNode* node = hooks->list.head; node; node = node->next)
        WAllocator_Free(node->item);
    LinkedList_Dispose(&hooks->list);
}

void Queue_Init(Queue* queue) { *queue = Queue{}; }

QueueNode* Queue_Enqueue(Queue* queue, void* item)
{
    auto* node = static_cast<QueueNode*>(WAllocator_Alloc(sizeof(QueueNode)));
    if (!node)
        return nullptr;
    *node = QueueNode{item, nullptr};
    if (queue->head)
        queue->tail->next = node;  // tail is stale while head is NULL
    else
        queue->head = node;
    queue->tail = node;
    queue->count++;
    return node;
}

void* Queue_Pop(Queue* queue)
{
    QueueNode* node = queue->head;
    if (!node)
        return nullptr;
    void* item = node->item;
    queue->head = node->next;
    queue->count--;
    WAllocator_Free(node);
    return item;
}

void* Queue_Peek(const Queue* queue) { return queue->head ? queue->head->item : nullptr; }

void Queue_Clear(Queue* queue)
{
    while (queue->head)
        Queue_Pop(queue);
    *queue = Queue{};
}

void Queue_Dispose(Queue*) {}
