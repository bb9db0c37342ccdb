// The tagged value, packed identifier and string readers over arbitrary
// bytes. The first byte picks the reader mix and the byte order; every value
// read must encode again and read back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/ComID.h"
#include "Libs/ComValue.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        abort();
}

void CheckInvariants(const Buffer& b)
{
    Check(b.m_ReadPtr >= b.m_Data && b.m_ReadPtr <= b.m_WritePtr);
    Check(b.m_WritePtr == b.m_Data + b.m_DataSize && b.m_DataSize <= b.m_Capacity);
    Check(b.m_UnreadSize == static_cast<uint32_t>(b.m_WritePtr - b.m_ReadPtr));
}

// Encodes a value that was just read and reads it back.
void CheckRoundTrip(const ComValue& value)
{
    uint8_t storage[160];
    Buffer out;
    Buffer_Set(&out, storage, sizeof storage);
    Check(Buffer_AddComValue(&out, &value) == 0);
    ComValue back;
    Check(Buffer_ReadComValue(&out, &back) == 0);
    Check(out.m_UnreadSize == 0 && back.type == value.type);
    if (value.type == ComValue_Type_STRING) {
        // Up to 128 characters come in, at most 127 go out.
        Check(strncmp(back.value.text, value.value.text, 127) == 0 && strlen(back.value.text) <= 127);
    } else {
        Check(back.size == value.size && memcmp(&back.value, &value.value, sizeof value.value) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t mode = data[0];
    // A copy of exactly the input, so reads past it are caught.
    auto* bytes = static_cast<uint8_t*>(malloc(size - 1 ? size - 1 : 1));
    memcpy(bytes, data + 1, size - 1);
    Buffer buf;
    Buffer_Set(&buf, bytes, static_cast<uint32_t>(size - 1));
    Buffer_ForwardWrite(&buf, static_cast<uint32_t>(size - 1));
    buf.m_LittleEndian = mode & 1;

    for (int step = 0; buf.m_UnreadSize > 0; step++) {
        const uint32_t before = buf.m_UnreadSize;
        int result;
        switch ((mode >> 1) % 4 == 1 ? step % 3 : 0) {
        case 1: {
            ComID id;
            result = Buffer_ReadComID(&buf, &id);
            if (result == 0) {
                uint8_t packed[COMID_PACKED_SIZE];
                ComID_Pack(&id, packed);
                Check(memcmp(packed, buf.m_ReadPtr - COMID_PACKED_SIZE, COMID_PACKED_SIZE) == 0);
            }
            break;
        }
        case 2: {
            char* text;
            result = Buffer_ReadString(&buf, &text);
            Check(result == 0 ? text != nullptr : text == nullptr && buf.m_UnreadSize == 0);
            break;
        }
        default: {
            ComValue value;
            result = Buffer_ReadComValue(&buf, &value);
            if (result == 0)
                CheckRoundTrip(value);
            break;
        }
        }
        CheckInvariants(buf);
        if (buf.m_UnreadSize == before)
            break;  // a short read takes nothing; the rest cannot be read either
    }
    free(bytes);
    return 0;
}
