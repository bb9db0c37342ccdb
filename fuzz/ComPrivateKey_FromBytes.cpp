// Private key images of any shape: besides the round trip, a refused image
// leaves no usable key behind, a locked one leaves none either, and a clear
// one leaves one.
#include "Libs/Encryption/ComPrivateKey.h"
#include "KeyRecordRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KeyRecordOps<ComPrivateKey> ops = {
        ComPrivateKey_Initialize,
        ComPrivateKey_FromBytes,
        ComPrivateKey_ToBytes,
        ComPrivateKey_GetBytesSize,
        ComPrivateKey_Dispose,
        -7,
        [](ComPrivateKey* r, int) { return !ComPrivateKey_IsUnlocked(r); },
        [](ComPrivateKey* r, ComPrivateKey*) {
            return ComPrivateKey_IsValid(r) && ComPrivateKey_IsUnlocked(r) != (r->lock_type == 1);
        },
    };
    return KeyRecordRoundTrip(ops, data, size);
}
