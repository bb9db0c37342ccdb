#include "hardware/DataAccessLayer.h"

#include <algorithm>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

namespace {

// The header as it lies in the EEPROM: the processor's own byte order, as the store always wrote it.
struct Header {
    uint16_t id;
    uint8_t flags;  // bit 0 used, bit 1 excluded, bits 2-6 signature
    uint8_t spare;
    uint32_t count;  // header writes since the first format
};
static_assert(sizeof(Header) == 8);

constexpr uint8_t kSignatureMask = 0x7C;

uint8_t Signature(int block) { return uint8_t(((block + 11) % 32) << 2); }
uint32_t HeaderAt(int block) { return uint32_t(block) * DAL_BLOCK_SIZE; }
uint32_t DataAt(int block, int offset) { return HeaderAt(block) + 8 + uint32_t(offset); }

bool ReadHeader(DataAccessLayer* s, int block, Header* h)
{
    uint8_t bytes[8];
    if (s->read(s->user, HeaderAt(block), bytes, 8) != 8)
        return false;
    memcpy(h, bytes, 8);
    return true;
}

bool WriteHeader(DataAccessLayer* s, int block, const Header& h)
{
    uint8_t bytes[8];
    memcpy(bytes, &h, 8);
    return s->write(s->user, HeaderAt(block), bytes, 8) == 8;
}

// The handle's block when it is open and still holds the handle's record.
DataAccessLayer_Entry* OpenEntry(DataAccessLayer* s, const DataAccessLayer_Handle* h)
{
    if (!(h->flags & DAL_HAS_BLOCK) || h->block >= DAL_BLOCKS)
        return nullptr;
    DataAccessLayer_Entry* e = &s->table[h->block];
    bool ours = (e->flags & DAL_USED) && (e->flags & DAL_OPEN) && e->id == h->id;
    return ours ? e : nullptr;
}

// The first block neither used nor excluded whose header reads; -1 when none.
int FreeBlock(DataAccessLayer* s)
{
    for (int b = 0; b < DAL_BLOCKS; b++) {
        DataAccessLayer_Entry& e = s->table[b];
        if (e.flags & (DAL_USED | DAL_EXCLUDED))
            continue;
        Header h;
        if (ReadHeader(s, b, &h))
            return b;
        wrintf("Block %u temporary excluded!\r\n", unsigned(b));
        e.flags |= DAL_EXCLUDED;
    }
    return -1;
}

// Gives the handle's record the block b, open.
void Assign(DataAccessLayer* s, DataAccessLayer_Handle* h, int b)
{
    s->table[b] = {h->id, uint8_t(DAL_USED | DAL_OPEN)};
    h->block = uint16_t(b);
    h->flags |= DAL_HAS_BLOCK;
}

// A worn block's record moves with its 56 bytes to a free block; then the old
// block is retired in its header. 0, -1 read failed, -2 no free block, -4 write failed.
int Retire(DataAccessLayer* s, DataAccessLayer_Handle* h, Header worn)
{
    int old = h->block;
    uint8_t data[DAL_DATA];
    if (s->read(s->user, DataAt(old, 0), data, DAL_DATA) != DAL_DATA)
        return -1;
    int fresh = FreeBlock(s);
    if (fresh < 0)
        return -2;
    Header h2;
    if (!ReadHeader(s, fresh, &h2))
        return -1;
    h2.id = h->id;
    h2.flags = uint8_t((h2.flags & kSignatureMask) | DAL_USED);
    h2.count++;
    if (!WriteHeader(s, fresh, h2) || s->write(s->user, DataAt(fresh, 0), data, DAL_DATA) != DAL_DATA)
        return -4;
    worn.flags = uint8_t((worn.flags & ~DAL_USED) | DAL_EXCLUDED);
    worn.count++;
    WriteHeader(s, old, worn);  // the copy is complete; a lost retirement only costs the block once more
    wrintf("Block %u EXCLUDED (%u)!\r\n", unsigned(old), unsigned(worn.count));
    s->table[old] = {0, DAL_EXCLUDED};
    Assign(s, h, fresh);
    return 0;
}

}  // namespace

int DataAccessLayer_Format(DataAccessLayer* store) { return DataAccessLayer_Format_Internal(store, 0); }

int DataAccessLayer_Format_Internal(DataAccessLayer* s, int first)
{
    wrintf("Formatting eeprom... ");
    for (int b = 0; b < DAL_BLOCKS; b++) {
        Header h = {0, Signature(b), 0, 0};
        if (!first) {
            if (!ReadHeader(s, b, &h))
                return -1;
            h.id = 0;
            h.flags = uint8_t(h.flags & ~DAL_USED);
            h.count++;
        }
        if (!WriteHeader(s, b, h))
            return -2;
        s->table[b] = {0, uint8_t(h.flags & DAL_EXCLUDED)};  // worn blocks stay out at once
    }
    wrintf(" DONE\r\n");
    return 0;
}

int DataAccessLayer_Initialize(DataAccessLayer* s, void* user, DataAccessLayer_ReadFn read,
                               DataAccessLayer_WriteFn write)
{
    s->read = read;
    s->write = write;
    s->user = user;
    s->table = static_cast<DataAccessLayer_Entry*>(WAllocator_Calloc(DAL_BLOCKS * sizeof(DataAccessLayer_Entry)));
    if (!s->table)
        return -1;
    for (int b = 0; b < DAL_BLOCKS; b++) {
        Header h;
        if (!ReadHeader(s, b, &h)) {
            DataAccessLayer_Dispose(s);
            return -2;
        }
        if ((h.flags & (kSignatureMask | 0x80)) != Signature(b)) {
            if (b == 0) {  // no store here yet
                if (DataAccessLayer_Format_Internal(s, 1)) {
                    DataAccessLayer_Dispose(s);
                    return -3;
                }
                return 1;
            }
            // One garbled header costs its own block, not every record and wear count.
            wrintf("Block %u BAD SIGNATURE, excluded!\r\n", unsigned(b));
            s->table[b] = {0, DAL_EXCLUDED};
            continue;
        }
        s->table[b] = {h.id, uint8_t(h.flags & (DAL_USED | DAL_EXCLUDED))};
        if (h.flags & DAL_EXCLUDED)
            wrintf("Block %u EXCLUDED (%u)!\r\n", unsigned(b), unsigned(h.count));
        else if (h.flags & DAL_USED)
            wrintf("Block %u USED (%u) ID: %u\r\n", unsigned(b), unsigned(h.count), unsigned(h.id));
    }
    return 0;
}

DataAccessLayer_Handle DataAccessLayer_Open(DataAccessLayer* s, uint16_t id)
{
    for (int b = 0; b < DAL_BLOCKS; b++) {
        DataAccessLayer_Entry& e = s->table[b];
        if ((e.flags & DAL_USED) && !(e.flags & DAL_EXCLUDED) && e.id == id) {
            e.flags |= DAL_OPEN;
            return {uint16_t(b), DAL_HAS_BLOCK, id};
        }
    }
    return {0, 0, id};
}

int DataAccessLayer_Read(DataAccessLayer* s, DataAccessLayer_Handle* h, int offset, uint8_t* buffer, int length)
{
    if (h->flags & DAL_DELETED)
        return -1;
    if (!OpenEntry(s, h))
        return -2;
    if (offset < 0 || offset >= DAL_DATA)
        return -3;
    length = std::clamp(length, 0, DAL_DATA - offset);
    return s->read(s->user, DataAt(h->block, offset), buffer, length);
}

int DataAccessLayer_Write(DataAccessLayer* s, DataAccessLayer_Handle* h, int offset, const uint8_t* data, int length)
{
    if (h->flags & DAL_DELETED)
        return -1;
    if (offset < 0 || offset >= DAL_DATA)
        return -2;
    length = std::clamp(length, 0, DAL_DATA - offset);
    if (!(h->flags & DAL_HAS_BLOCK)) {
        int b = FreeBlock(s);
        if (b < 0)
            return -2;
        Assign(s, h, b);
    }
    DataAccessLayer_Entry* e = OpenEntry(s, h);
    if (!e)
        return -2;
    Header head;
    if (!ReadHeader(s, h->block, &head))
        return -1;
    if (head.count + 1 > DAL_WEAR_LIMIT) {
        if (int r = Retire(s, h, head))
            return r == -4 ? -4 : r == -2 ? -2 : -1;
        if (!ReadHeader(s, h->block, &head))
            return -1;
    }
    head.id = s->table[h->block].id;
    head.count++;
    head.flags |= DAL_USED;
    if (!WriteHeader(s, h->block, head))
        return -4;
    return s->write(s->user, DataAt(h->block, offset), data, length);
}

int DataAccessLayer_Delete(DataAccessLayer* s, DataAccessLayer_Handle* h)
{
    if (h->flags & DAL_DELETED)
        return -1;
    DataAccessLayer_Entry* e = OpenEntry(s, h);
    if (!e)
        return -2;
    Header head;
    if (!ReadHeader(s, h->block, &head))
        return -3;
    head.flags = uint8_t(head.flags & ~DAL_USED);
    head.count++;
    if (!WriteHeader(s, h->block, head))
        return -4;
    *e = {0, 0};
    h->flags |= DAL_DELETED;
    return 0;
}

int DataAccessLayer_Close(DataAccessLayer* s, DataAccessLayer_Handle* h)
{
    if (h->flags & DAL_DELETED)
        return -1;
    if ((h->flags & DAL_HAS_BLOCK) && h->block < DAL_BLOCKS && s->table[h->block].id == h->id)
        s->table[h->block].flags &= uint8_t(~DAL_OPEN);  // for every handle on the record, as callers expect
    return 0;
}

DataAccessLayer_Stream* DataAccessLayer_OpenStream(DataAccessLayer* store, uint16_t firstId, uint16_t lastId)
{
    auto* st = static_cast<DataAccessLayer_Stream*>(WAllocator_Alloc(sizeof(DataAccessLayer_Stream)));
    if (st)
        *st = {store, firstId, lastId, 0};
    return st;
}

void DataAccessLayer_CloseStream(DataAccessLayer_Stream* stream) { WAllocator_Free(stream); }

// The record id at the stream's position; false past the last id.
static bool StreamRecord(const DataAccessLayer_Stream* st, uint16_t* id, int* offset)
{
    uint32_t index = st->position / DAL_DATA;
    if (uint32_t(st->first) + index > st->last)
        return false;
    *id = uint16_t(st->first + index);
    *offset = st->position % DAL_DATA;
    return true;
}

int DataAccessLayer_ReadStream(DataAccessLayer_Stream* st, uint8_t* buffer, int length)
{
    uint16_t id;
    int offset;
    if (!StreamRecord(st, &id, &offset))
        return 0;
    DataAccessLayer_Handle h = DataAccessLayer_Open(st->store, id);
    if (!(h.flags & DAL_HAS_BLOCK))
        return -1;
    int n = DataAccessLayer_Read(st->store, &h, offset, buffer, length);
    DataAccessLayer_Close(st->store, &h);
    if (n > 0)
        st->position = uint16_t(st->position + n);
    return n;
}

int DataAccessLayer_WriteStream(DataAccessLayer_Stream* st, const uint8_t* data, int length)
{
    uint16_t id;
    int offset;
    if (!StreamRecord(st, &id, &offset))
        return -1;
    DataAccessLayer_Handle h = DataAccessLayer_Open(st->store, id);
    int n = DataAccessLayer_Write(st->store, &h, offset, data, length);
    DataAccessLayer_Close(st->store, &h);
    if (n > 0)
        st->position = uint16_t(st->position + n);
    return n;
}

void DataAccessLayer_Dispose(DataAccessLayer* store)
{
    WAllocator_Free(store->table);
    store->table = nullptr;
}
