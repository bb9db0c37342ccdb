// The rights text parser: an id state collects id characters up to "#", a
// flags state collects up to five flags until ";" or a sixth character; the
// completed entry has its kind prefix stripped. Both readers walk with it.
#include "Libs/Rights.h"

#include <cstring>

namespace {

constexpr int kMaxId = 38;  // "U-" and a 36-character UUID
constexpr char kEveryone[] = "00000000-0000-0000-0000-000000000000";

struct Entry {
    char id[kMaxId + 1];  // without the kind prefix once complete
    const char* name;     // id, or id + 2 behind a kind prefix
    char flags[6];
    int flag_count;
};

// Reads up to the next complete entry; the position behind it, or NULL at the
// end of the text (an unfinished entry there does not count) and when an id
// runs on past 39 characters.
const char* next_entry(const char* p, Entry* e)
{
    int id_len = 0;
    bool dropped = false, in_flags = false;
    e->flag_count = 0;
    for (; *p; p++) {
        const char c = *p;
        if (!in_flags) {
            if (c == ';')
                continue;
            if (c == '#') {
                in_flags = true;
            } else if (id_len < kMaxId) {
                e->id[id_len++] = c;
            } else if (!dropped) {
                dropped = true;  // a 39th character is dropped when "#" follows
            } else {
                return NULL;
            }
            continue;
        }
        if (c != ';' && e->flag_count < 5) {
            e->flags[e->flag_count++] = c;
            continue;
        }
        // ";" or a sixth character completes the entry; either is dropped.
        e->id[id_len] = '\0';
        e->flags[e->flag_count] = '\0';
        const bool prefixed = id_len >= 2 && strchr("UGAN", e->id[0]) && e->id[1] == '-';
        e->name = prefixed ? e->id + 2 : e->id;
        return p + 1;
    }
    return NULL;
}

}  // namespace

const char* Rights_GetNext(const char* text, uuid* id, char* flags)
{
    Entry e;
    uuid parsed;
    for (const char* p = text; p && (p = next_entry(p, &e));) {
        if (e.flag_count == 5 && uuid_tryParse(&parsed, e.name)) {
            uuid_Copy(id, &parsed);
            memcpy(flags, e.flags, 6);
            return p;
        }
    }
    return NULL;
}

int Rights_Match(const void* uuidBytes, const char* text, int index)
{
    if (index < 0 || index > 4)
        return 0;  // there is no such right to grant
    char mine[37];
    uuid_ToString(uuidBytes, mine);
    int result = 1;
    Entry e;
    for (const char* p = text; p && (p = next_entry(p, &e));) {
        if (e.flag_count != 5 || (strcmp(e.name, kEveryone) != 0 && strcmp(e.name, mine) != 0))
            continue;
        if (e.flags[index] == 'X')
            return 0;
        if (e.flags[index] == RIGHTS_LETTERS[index])
            result = 2;
    }
    return result;
}
