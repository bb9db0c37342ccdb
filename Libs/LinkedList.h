#pragma once
// Three containers of pointers: LinkedList (doubly linked), EventHooks (event
// callbacks on a LinkedList) and Queue (singly linked FIFO). They allocate and
// free only their own nodes and hooks, never the items they hold.
#include <cstdint>

struct LinkedListNode {
    void* item;            // the stored pointer, not owned
    LinkedListNode* prev;  // NULL at the head
    LinkedListNode* next;  // NULL at the last node
};

struct LinkedList {
    LinkedListNode* head;  // first node; NULL when empty
    LinkedListNode* tail;  // last node, but NULL while count <= 1 (the only node is head)
    int32_t count;         // number of nodes
    uint8_t changed;       // set by every insertion and removal; owners clear it
};

int LinkedList_Initialize(LinkedList* list);                                      // 0
LinkedListNode* LinkedList_Create(void* item);                                    // unlinked node, NULL no memory
int LinkedList_AddFirst(LinkedList* list, void* item);                            // 0, -1 no memory
int LinkedList_AddLast(LinkedList* list, void* item);                             // 0, -1 no memory
int LinkedList_Add(LinkedList* list, void* item, int index);                      // 0, -1 no memory, -2 index > count
int LinkedList_InsertBefore(LinkedList* list, LinkedListNode* node, void* item);  // 0, -1 no memory
// Links node_new before node; count and changed are left to the caller. 0
int LinkedList__Internal_InsertBefore(LinkedList* list, LinkedListNode* node, LinkedListNode* node_new);
int LinkedList_IndexOf(const LinkedList* list, const void* item);  // first index, -1 absent
void* LinkedList_Get(const LinkedList* list, int index);           // NULL empty or out of range
void* LinkedList_GetFirst(const LinkedList* list);
void* LinkedList_GetLast(const LinkedList* list);
LinkedListNode* LinkedList_GetFirstNode(const LinkedList* list);
LinkedListNode* LinkedList_GetLastNode(const LinkedList* list);
void* LinkedList_Remove(LinkedList* list, const void* item);  // first occurrence; the item, NULL absent
void* LinkedList_RemoveAt(LinkedList* list, int index);       // the item, NULL empty or out of range
void* LinkedList_RemoveFirst(LinkedList* list);               // the item, NULL empty
void* LinkedList_RemoveLast(LinkedList* list);                // the item, NULL empty
int LinkedList_MoveToStart(LinkedList* list, void* item);     // 0, -1 no memory, 1 not in the list
int LinkedList_MoveToEnd(LinkedList* list, void* item);       // 0, -1 no memory, 1 not in the list
void LinkedList_Clear(LinkedList* list);
void LinkedList_Dispose(LinkedList* list);  // clears, then zeroes the record

constexpr int32_t EVENTHOOKS_ALL_EVENTS = 2147483647;

struct EventHooks;
struct EventHook;
using EventHook_Callback = int (*)(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);

struct EventHooks {
    LinkedList list;  // items are EventHook pointers, in the order they were added
    void* owner;      // given at initialisation, for the callbacks
};

struct EventHook {
    int32_t event;  // the event listened to; EVENTHOOKS_ALL_EVENTS for every event
    void* user;     // given at hooking
    EventHook_Callback callback;
};

int EventHooks_Initialize(EventHooks* hooks, void* owner);  // 0
EventHook* EventHooks_HookEvent(EventHooks* hooks, int32_t event, void* user,
                                EventHook_Callback callback);                            // NULL no memory
EventHook* EventHooks_Hook(EventHooks* hooks, void* user, EventHook_Callback callback);  // every event
int EventHooks_Unhook(EventHooks* hooks, EventHook* hook);  // frees the hook even when not listed; 0
// Calls the matching hooks in order; the largest result, INT_MIN when none matched.
// A callback may unhook its own hook, but no other hook of the list.
int EventHooks_NewEvent(EventHooks* hooks, uint32_t event, void* argument);
void EventHooks_Dispose(EventHooks* hooks);

struct QueueNode {
    void* item;       // the stored pointer, not owned
    QueueNode* next;  // NULL at the last node
};

struct Queue {
    QueueNode* head;  // emptiness is decided by head alone
    QueueNode* tail;  // stale once the last node has been popped
    int32_t count;
};

void Queue_Init(Queue* queue);
QueueNode* Queue_Enqueue(Queue* queue, void* item);  // the node, NULL no memory
void* Queue_Pop(Queue* queue);                       // the head item, NULL empty
void* Queue_Peek(const Queue* queue);                // the head item, NULL empty
void Queue_Clear(Queue* queue);                      // frees the nodes, not the items
void Queue_Dispose(Queue* queue);                    // nothing: owners empty their queues by popping
