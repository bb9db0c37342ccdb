#pragma once
// A front-panel push button, debounced with a 50 ms quiet time, counting
// clicks within a multi-click window and telling its listeners the count and
// the first press's length. The button owns its listener records.
#include <cstdint>

#include "Libs/LinkedList.h"

using Button_Callback = void (*)(void* user, uint32_t clicks, uint64_t pressLength);

struct Button_Listener {
    void* user;
    Button_Callback callback;
};

struct Button {
    int32_t pin;  // BoardIO pin; -1 after disposal
    uint32_t clicks;
    uint64_t press;        // time of the first press of a series, its length after its release
    uint64_t lastChange;   // ms
    uint64_t release;      // ms
    uint64_t window;       // multi-click window, ms
    uint64_t hold;         // while held: now - press (of the series' first press); 0 after a report
    uint8_t previous;      // last level sample
    uint8_t state;         // debounced, 1 pressed
    uint8_t pending;       // a report waits for the window
    LinkedList listeners;  // Button_Listener*, owned
};

extern Button* g_Button;

int Button_Initiate(Button* button, int pin, uint64_t window);            // 0
int Button_InitiatePtr(Button** button, int pin, uint64_t window);        // 0, -1 no memory, -2 set-up failed
int Button_InitiateGlobal(int pin, uint64_t window);                      // 1 already there, else as InitiatePtr
int Button_Attach(Button* button, Button_Callback callback, void* user);  // 0, -1 no callback, -2 no memory
void Button_Detach(Button* button, Button_Callback callback, void* user);
void Button_Work(Button* button, uint64_t now);
void Button_Dispose(Button* button);
void Button_DisposePtr(Button** button);
void Button_DisposeGlobal();
