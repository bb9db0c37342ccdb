#pragma once
// What the authentication server remembers between requests, private to its
// sources: wrong "val_code" answers and code mails per id, and the mail of each key file it
// read, kept while the file keeps its inode, modification time and size (a lookup
// by id then costs a stat, not an RSA key import; within a second of the last
// stat, not even that). The server owns it.
#include <array>
#include <cstdint>
#include <map>
#include <string>

struct Auth_Server_Memory {
    struct Mail {
        int64_t inode, mtime_ns, size;
        uint64_t checked;  // monotonic ms of the stat that found the file unchanged
        std::string mail;
    };
    // The counts of one account within their windows (AUTH_SERVER_CODE_WINDOW_MS).
    struct Codes {
        int wrong;            // wrong "val_code" answers since wrongSince
        uint64_t wrongSince;  // monotonic ms of the first of them
        int mails;            // code mails started since mailsSince
        uint64_t mailsSince;
    };
    std::map<std::array<uint8_t, 16>, Codes> codes;  // ids with a count in a running window only
    std::map<std::string, Mail> mails;               // by key file path
};
