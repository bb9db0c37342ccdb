#pragma once
// URL splitter: cuts a URL text into scheme, credentials, host, port, path,
// query and fragment by writing zeros into the text and pointing into it.
// The record belongs to the caller; yuarel_init parses a private copy that
// the record owns until yuarel_dispose, and every text field points into it.
#include <cstdint>

struct yuarel {
    char* scheme;    // text before "://", or NULL
    char* username;  // user of "user:password@", or NULL
    char* password;  // password of those credentials, or NULL
    char* host;      // host name or address text
    int32_t port;    // given, else 443 for "https" and 80 otherwise (yuarel_init); 0 when neither
    char* path;      // without its leading "/", or NULL
    char* query;     // after "?", or NULL
    char* fragment;  // after "#", or NULL
    char* copy;      // private copy made by yuarel_init
};

struct yuarel_param {
    char* key;
    char* val;  // NULL when the pair has no "="
};

// Clears the record and parses a copy of text: 0, -1 text NULL, -2 eight
// characters or fewer, -3 no memory, -4 does not parse (the copy stays until dispose).
int yuarel_init(yuarel* url, const char* text);
void yuarel_dispose(yuarel* url);  // releases the copy; the other fields are stale afterwards
// Parses text in place, leaving the fields it does not find as they were: 0, -1.
int yuarel_parse(yuarel* url, char* text);
// The non-empty "/"-separated segments, at most max, in place: the count, -1 path NULL or empty.
int yuarel_split_path(char* path, char** parts, int max);
// At most max key/value pairs split at delimiter, in place: the count, -1 query NULL or empty.
int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int max);
