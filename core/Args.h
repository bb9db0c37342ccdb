#pragma once
// The process-wide command line, g_Args: every argument as a name and an
// optional value ("name=value" or "name:value"), in command-line order, each
// entry one allocation owned by the store from Args_Init to Args_Dispose.
// Beside it the device identity's source, the MAC address of the interface
// that carries the IPv4 default route, and the program's relaunch.
#include <cstdint>

#include "Libs/LinkedList.h"

struct Args_Entry {
    const char* name;   // into the entry's own storage, after the record
    const char* value;  // "" for an argument without a separator
};

struct Args {
    char empty[1];         // "": what absent arguments read as
    LinkedList arguments;  // Args_Entry*, in command-line order
};

extern Args g_Args;

inline constexpr char ARGS_DEFAULT_APP_PATH[] = "./VornController";  // argv[0] when there is none

// Empties the store, adds "app_path" with argv[0], then every argument, argv[0]
// included, split at its first "=" or, without one, at its first ":". The
// caller's texts are copied and left unchanged.
void Args_Init(int argc, char** argv);
int Args_Add(const char* name, const char* value);  // value NULL stores "". 0, -1 no memory
const char* Args_Read(const char* name);            // the first entry's value, "" when absent
bool Args_Exist(const char* name);
Args_Entry* Args_Get(const char* name);  // NULL when absent
void Args_Dispose();

constexpr int ARGS_IFNAME_MAX = 16;  // interface names are copied up to this, cut to 15 for the ioctl

// Where the routes are read; tests point it at a fixture.
extern const char* g_Args_RouteTable;  // "/proc/net/route"

// The first route with destination 0: 0 and its name (name holds 17 bytes),
// -1 the table cannot be opened or lists no default route.
int get_default_route_interface(char* name);
int get_mac_address(const char* interface, uint8_t mac[6]);  // 0, -1 no socket or no hardware address, -2 all zeros
int get_mac_default_route(uint8_t mac[6]);                   // 0, -1 no route or address, -2 the interface has no MAC

// Runs argv again, argv[0] as the program (searched in PATH when it names no
// folder) and every argument as it was given; no shell sees them. wait 1:
// from a child, returning its exit status once it ended (-1 not started);
// wait 0: in place of this process, returning -1 only when that failed.
int Args_Relaunch(char** argv, int wait);
