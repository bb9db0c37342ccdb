/*
 * Turns polled pin levels into click reports. Button_Work samples the pin, debounces it, counts
 * presses and, once the button has stayed released for the window, calls the listeners. Timing
 * rests wholly on the now values passed in, so it must be called often with the same millisecond
 * clock.
 */
#include "hardware/Button.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/WAllocator.h"
#include "hardware/BoardIO.h"

Button* g_Button = nullptr;

int Button_Initiate(Button* b, int pin, uint64_t window)
{
    memset(b, 0, sizeof *b);
    b->pin = pin;
    b->window = window;
    LinkedList_Initialize(&b->listeners);
    return 0;
}

int Button_InitiatePtr(Button** button, int pin, uint64_t window)
{
    auto* b = static_cast<Button*>(WAllocator_Alloc(sizeof(Button)));
    if (!b)
        return -1;
    if (int r = Button_Initiate(b, pin, window)) {
        wrintf("Button_InitiatePtr: Button_Initiate failed: %i", r);
        WAllocator_Free(b);
        return -2;
    }
    *button = b;
    return 0;
}

int Button_InitiateGlobal(int pin, uint64_t window)
{
    // An existing global button is kept and the new pin and window are ignored.
    return g_Button ? 1 : Button_InitiatePtr(&g_Button, pin, window);
}

// The same callback and user may be attached twice; it is then called twice per report and needs
// two detaches.
int Button_Attach(Button* b, Button_Callback callback, void* user)
{
    if (!callback)
        return -1;
    auto* l = static_cast<Button_Listener*>(WAllocator_Alloc(sizeof(Button_Listener)));
    if (!l)
        return -2;
    *l = {user, callback};
    if (LinkedList_AddLast(&b->listeners, l)) {
        // The list did not take the record, so it is freed here.
        WAllocator_Free(l);
        return -2;
    }
    return 0;
}

void Button_Detach(Button* b, Button_Callback callback, void* user)
{
    if (!callback)
        return;
    for (LinkedListNode* n = b->listeners.head; n; n = n->next) {
        auto* l = static_cast<Button_Listener*>(n->item);
        if (l->callback == callback && l->user == user) {
            LinkedList_Remove(&b->listeners, l);
            WAllocator_Free(l);
            // Returning at once matters: the node just removed must not be used to step on.
            return;
        }
    }
}

void Button_Work(Button* b, uint64_t now)
{
    uint8_t level = BoardIO_Get().readPin(b->pin) ? 1 : 0;
    if (level != b->previous)
        b->lastChange = now;
    // Both edges are accepted after the same quiet time, so the delays cancel. Pressed at 1000 and
    // released at 1200, polled every ms, they are accepted at 1051 and 1251, giving a length of
    // 200.
    if (now - b->lastChange > 50 && b->state != level) {
        b->state = level;
        if (level) {
            if (b->clicks++ == 0)
                b->press = now;
        } else {
            // Only the first release turns the start time into a length; later clicks leave it
            // alone.
            if (b->clicks == 1)
                b->press = now - b->press;
            b->release = now;
            b->pending = 1;
        }
    }
    // With a window of 300 that click is reported at 1551. A new press accepted before then holds
    // the report back and raises the count.
    if (b->pending && !b->state && now - b->release >= b->window) {
        b->pending = 0;
        for (LinkedListNode* n = b->listeners.head; n; n = n->next) {
            auto* l = static_cast<Button_Listener*>(n->item);
            if (l->callback)
                l->callback(l->user, b->clicks, b->press);
        }
        // Cleared only after the listeners have received the count; the next press then starts a
        // new series.
        b->clicks = 0;
        b->hold = 0;
    }
    b->previous = level;
    if (level)
        b->hold =
            now -
            b->press;  // during a later press of a series this counts from the first press's length, as listeners know it
}

void Button_Dispose(Button* b)
{
    while (auto* l = LinkedList_RemoveFirst(&b->listeners))
        WAllocator_Free(l);
    LinkedList_Dispose(&b->listeners);
    memset(b, 0, sizeof *b);
    b->pin = -1;
}

void Button_DisposePtr(Button** button) { HeapRecord_DisposePtr(button, Button_Dispose); }

void Button_DisposeGlobal() { Button_DisposePtr(&g_Button); }
