// The wipe behind Libs/Secret.h: the C library's explicit_bzero, which the
// compiler may not drop as a dead store.
#include "Libs/Secret.h"

#include <cstring>

void Secret_Wipe(void* area, size_t length)
{
    if (length)
        explicit_bzero(area, length);
}
