#pragma once
// The Input and Output blocks (types 2 to 7): a page's ports, found by their
// constant "Name", and with a "Scope" above 2 a virtual point on their
// application's device; an Input block with Scope 1 links to an Output block
// of its own application. The block owns its point and destroys it with itself.
#include <cstddef>

struct json_t;
struct LogicsBlock;

void** Logics_InputBlock_PagePort(void* instance);  // the slot a page writes for an Input block
// The length of at most max bytes of text that ends on a UTF-8 character boundary.
size_t Logics_Utf8Cut(const char* text, size_t max);
// The point description an Input or Output block hands its device (new object), NULL for other types.
json_t* Logics_PointDescription(LogicsBlock* block);
