// Public key images of any shape: besides the round trip, a record whose key
// did not import holds none, an accepted one holds a key, and only a signed
// image can be verified.
#include "Libs/Encryption/ComPublicKey.h"
#include "KeyRecordRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const KeyRecordOps<ComPublicKey> ops = {
        ComPublicKey_Initialize,
        ComPublicKey_FromBytes,
        ComPublicKey_ToBytes,
        ComPublicKey_GetBytesSize,
        ComPublicKey_Dispose,
        -8,
        [](ComPublicKey* r, int code) { return !(code == -6 || code == -7) || !ComPublicKey_IsValid(r); },
        [](ComPublicKey* r, ComPublicKey* again) {
            return ComPublicKey_IsValid(r) && (r->isSigned || !r->isVerified) && again->isVerified == r->isVerified;
        },
    };
    return KeyRecordRoundTrip(ops, data, size);
}
