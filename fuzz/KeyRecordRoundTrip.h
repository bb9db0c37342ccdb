#pragma once
// The checks both key record fuzz targets make: a refusal is a documented
// code; an accepted image consumes its whole frame (L + 5 bytes) and the
// record writes an image of its announced size that reads back to the very
// same bytes. The record-specific checks come as callbacks.
#include <cstdint>
#include <cstdlib>
#include <vector>

template <class Record>
struct KeyRecordOps {
    int (*initialize)(Record*, const char*);
    int (*fromBytes)(Record*, const uint8_t*, uint32_t*);
    int (*toBytes)(Record*, uint8_t*, uint32_t*);
    uint16_t (*bytesSize)(const Record*);
    void (*dispose)(Record*);
    int lowestCode;
    bool (*refusalOk)(Record*, int code);
    bool (*acceptedOk)(Record*, Record* again);
};

template <class Record>
std::vector<uint8_t> KeyRecordEncode(const KeyRecordOps<Record>& ops, Record* r)
{
    std::vector<uint8_t> out(4096);
    uint32_t n = uint32_t(out.size());
    int rc = ops.toBytes(r, out.data(), &n);
    if (rc < 0 || uint32_t(rc) != n || n != uint32_t(ops.bytesSize(r)) + 5)
        abort();
    out.resize(n);
    return out;
}

template <class Record>
int KeyRecordRoundTrip(const KeyRecordOps<Record>& ops, const uint8_t* data, size_t size)
{
    if (size > 1 << 13)
        return 0;
    Record r;
    if (ops.initialize(&r, nullptr) != 0)
        abort();
    uint32_t n = uint32_t(size);
    int rc = ops.fromBytes(&r, data, &n);
    if (rc < 0) {
        if (rc < ops.lowestCode || !ops.refusalOk(&r, rc))
            abort();
    } else {
        if (uint32_t(rc) != n || n < 5 || n > size || n != uint32_t((data[1] << 8 | data[2]) + 5u))
            abort();
        std::vector<uint8_t> once = KeyRecordEncode(ops, &r);
        Record again;
        ops.initialize(&again, nullptr);
        uint32_t m = uint32_t(once.size());
        if (ops.fromBytes(&again, once.data(), &m) != int(once.size()) || KeyRecordEncode(ops, &again) != once ||
            !ops.acceptedOk(&r, &again))
            abort();
        ops.dispose(&again);
    }
    ops.dispose(&r);
    return 0;
}
