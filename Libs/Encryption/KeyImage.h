#pragma once
// Framing shared by the public and private key images: version byte, 16-bit
// payload length L, the payload (id, then the mail for version 2), and a
// CRC-16 over the payload. Bounded big-endian cursors keep every read inside
// the payload. Internal to the key records.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/MD5.h"
#include "Libs/Path.h"

namespace keyimage {

constexpr int kHeaderSize = 3;  // version and L
constexpr int kFrameSize = 5;   // header and CRC

// Reads inside [p, end); a read past the end fails and sets ok false for good.
struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    const uint8_t* Bytes(uint32_t n)
    {
        if (!ok || uint32_t(end - p) < n) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        return at;
    }
    uint64_t Number(int n)  // n bytes big-endian
    {
        const uint8_t* at = Bytes(uint32_t(n));
        uint64_t v = 0;
        for (int i = 0; at && i < n; i++)
            v = v << 8 | at[i];
        return v;
    }
    uint8_t U8() { return uint8_t(Number(1)); }
    uint16_t U16() { return uint16_t(Number(2)); }
    uint64_t U64() { return Number(8); }
};

// Writes into room the caller has checked.
struct Writer {
    uint8_t* p;
    void Number(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            *p++ = uint8_t(v >> (8 * i));
    }
    void U8(uint8_t v) { Number(v, 1); }
    void U16(uint16_t v) { Number(v, 2); }
    void U64(uint64_t v) { Number(v, 8); }
    void Bytes(const void* src, uint32_t n)
    {
        if (n)
            memcpy(p, src, n);
        p += n;
    }
};

// Checks the frame of an image of `available` bytes: 0 with *version and the
// payload cursor set; -1 under 5 bytes, -2 version not 1 or 2, -3 L past the
// end, -4 CRC mismatch.
inline int Open(const uint8_t* bytes, uint32_t available, uint16_t seed, int* version, Reader* payload)
{
    if (!bytes || available < uint32_t(kFrameSize))
        return -1;
    *version = bytes[0];
    if (*version != 1 && *version != 2)
        return -2;
    uint32_t L = uint32_t(bytes[1]) << 8 | bytes[2];
    if (L > available - kFrameSize)
        return -3;
    const uint8_t* body = bytes + kHeaderSize;
    if (crc16(seed, body, int(L)) != (uint16_t(body[L]) << 8 | body[L + 1]))
        return -4;
    *payload = Reader{body, body + L};
    return 0;
}

// The id and, for version 2, the mail: a mail of more than max characters is
// skipped and left empty. False when they run past the payload.
inline bool ReadIdentity(Reader& in, int version, uint8_t id[16], char* mail, int max)
{
    const uint8_t* at = in.Bytes(16);
    if (at)
        memcpy(id, at, 16);
    mail[0] = 0;
    if (version == 2) {
        uint8_t m = in.U8();
        const uint8_t* text = in.Bytes(m);
        if (text && m <= max) {
            memcpy(mail, text, m);
            mail[m] = 0;
        }
    }
    return in.ok;
}

// Starts a version 2 image of payload length L at out with id and mail.
inline Writer Begin(uint8_t* out, uint16_t L, const uint8_t id[16], const char* mail, uint8_t mailLength)
{
    Writer w{out};
    w.U8(2);
    w.U16(L);
    w.Bytes(id, 16);
    w.U8(mailLength);
    w.Bytes(mail, mailLength);
    return w;
}

// Appends the CRC over the payload and returns the image length.
inline int End(uint8_t* out, Writer& w, uint16_t seed)
{
    uint32_t L = uint32_t(w.p - out) - kHeaderSize;
    w.U16(crc16(seed, out + kHeaderSize, int(L)));
    return int(w.p - out);
}

// The key file of id, "certs/<id><extension>", into out.
inline char* Path(char* out, size_t size, const char* id, const char* extension)
{
    snprintf(out, size, "certs/%s%s", id, extension);
    return out;
}

// Parses the image at the buffer's read position and consumes exactly its
// bytes: 0, -1 invalid image, -2 read position not advanced (printed).
template <class Record>
int FromBuffer(Record* record, Buffer* buffer, int (*parse)(Record*, const uint8_t*, uint32_t*), const char* name)
{
    uint32_t n = buffer->m_UnreadSize;
    if (int rc = parse(record, Buffer_GetReadPtr(buffer), &n); rc < 0) {
        wrintf("%s: %i\r\n", name, rc);
        return -1;
    }
    if (int rc = Buffer_ForwardRead(buffer, n); rc != 0) {
        wrintf("Buffer_ForwardRead: %i\r\n", rc);
        return -2;
    }
    return 0;
}

// Appends a finished image at the write position, growing only a buffer that
// is owned and expandable: 0, -1 no room, -2 growth failed, -3 write position
// not advanced (printed).
inline int Append(Buffer* buffer, const uint8_t* image, uint32_t n)
{
    uint32_t left = Buffer_GetWriteSizeLeft(buffer);
    if (left < n) {
        if (!buffer->m_Owned || !buffer->m_Expandable)
            return -1;
        if (Buffer_Expand(buffer, n - left) != 0)
            return -2;
    }
    memcpy(buffer->m_WritePtr, image, n);
    if (int rc = Buffer_ForwardWrite(buffer, n); rc != 0) {
        wrintf("Buffer_ForwardWrite: %i\r\n", rc);
        return -3;
    }
    return 0;
}

inline void Digest(const uint8_t* image, uint32_t n, uint8_t digest[16])
{
    MD5_Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, image, n);
    MD5_Final(digest, &ctx);
}

// Opens a key file for loading ("rb": read-only key files load too) and takes its size: the file, or NULL
// when it cannot be opened (printed). kind is "public" or "private".
inline FILE* OpenForLoad(const char* path, const char* kind, int* size)
{
    wrintf("Loading %s key from: \"%s\"\r\n", kind, path);
    FILE* file;
    if (int rc = File_Open(&file, path, "rb"); rc != 0) {
        wrintf("File_Open(%s): %i\r\n", path, rc);
        return nullptr;
    }
    *size = File_GetSize(file);
    return file;
}

// Replaces the file at path by the finished image in one atomic step, so a
// kill mid-write leaves the previous file: 0, -1 cannot create, -3 commit
// failed, -4 short write.
inline int Save(const char* path, const uint8_t* image, int length, int mode = -1)
{
    char full[FOLDER_BUFFER_SIZE];
    strcpy(full, Folder_GetFullPath(path));
    File_AtomicWriter w;
    if (int r = File_AtomicWriter_OpenMode(&w, full, mode); r != 0) {
        wrintf("File_Open(%s): %i\r\n", full, r);
        return -1;
    }
    size_t n = fwrite(image, 1, size_t(length), w.file);
    if (n != size_t(length)) {
        wrintf("File_WriteAll: %i\r\n", int(n));
        File_AtomicWriter_Abort(&w);
        return -4;
    }
    if (int r = File_AtomicWriter_Commit(&w); r != 0) {
        wrintf("File_WriteAll: %i\r\n", r);
        return -3;
    }
    return 0;
}

}  // namespace keyimage
