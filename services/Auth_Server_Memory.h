#pragma once
// What the authentication server remembers between requests, private to its
// sources: wrong "val_code" answers per id, and the mail of each key file it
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
    std::map<std::array<uint8_t, 16>, int> wrong;  // ids with a pending code only
    std::map<std::string, Mail> mails;             // by key file path
};
