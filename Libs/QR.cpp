#include "Libs/QR.h"

#include <cstring>
#include <qrcodegen/qrcodegen.h>

#include "Libs/ByteOrder.h"

namespace {

constexpr int kMaxVersion = 18;
constexpr int kBufferLen = qrcodegen_BUFFER_LEN_FOR_VERSION(kMaxVersion);
static_assert(kBufferLen == 992);

// The symbol's size in modules, or 0 when the text cannot be encoded.
int Encode(const char* text, uint8_t (&qr)[kBufferLen])
{
    uint8_t work[kBufferLen];
    if (!text || !qrcodegen_encodeText(text, work, qr, qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN, kMaxVersion,
                                       qrcodegen_Mask_AUTO, true))
        return 0;
    return qrcodegen_getSize(qr);
}

}  // namespace

int QR_TextGenerator(const char* text, uint8_t* image, uint32_t imageLength, int* width)
{
    if (!image)
        return -1;
    std::memset(image, 0, imageLength);
    uint8_t qr[kBufferLen];
    const int s = Encode(text, qr);
    if (!s)
        return -2;
    uint64_t bit = 0;  // pixel position in the image
    for (int y = 0; y < s; y++) {
        for (int copy = 0; copy < 2; copy++) {
            for (int x = 0; x < s; x++) {
                const int dark = qrcodegen_getModule(qr, x, y);
                for (int twice = 0; twice < 2; twice++, bit++) {
                    if (bit / 8 >= imageLength)
                        return -4;
                    BitHelper_SetBit(&image[bit / 8], static_cast<int>(bit % 8), dark);
                }
            }
            bit = (bit + 7) / 8 * 8;  // the next line starts on a new byte
        }
    }
    if (width)
        *width = 2 * s;
    return 0;
}

int QR_GetImageSize(const char* text)
{
    uint8_t qr[kBufferLen];
    const int s = Encode(text, qr);
    return s ? 2 * s : -1;
}
