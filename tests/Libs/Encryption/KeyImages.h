#pragma once
// Hand edits of key record images for the tests: after a field is changed,
// L and the CRC are made to fit again so that only the edited field is wrong.
#include <cstdint>
#include <vector>

#include "Libs/Encryption/ComKey.h"
#include "Libs/MD5.h"

namespace vt {

// L set to the payload bytes[3, size - 2) and the CRC (with seed) over them.
inline std::vector<uint8_t> Reframe(std::vector<uint8_t> img, uint16_t seed)
{
    uint16_t L = uint16_t(img.size() - 5);
    img[1] = uint8_t(L >> 8);
    img[2] = uint8_t(L);
    uint16_t crc = crc16(seed, img.data() + 3, L);
    img[img.size() - 2] = uint8_t(crc >> 8);
    img[img.size() - 1] = uint8_t(crc);
    return img;
}

// The parts one after another.
inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A copy of img with bytes at offset replaced, then reframed.
inline std::vector<uint8_t> Edit(std::vector<uint8_t> img, size_t at, const std::vector<uint8_t>& with, uint16_t seed)
{
    for (size_t i = 0; i < with.size(); i++)
        img[at + i] = with[i];
    return Reframe(img, seed);
}

// The PKCS#1 DER of a key's public (COMKEY_PUBLIC) or private part; empty on failure.
inline std::vector<uint8_t> KeyDer(ComKey* key, int type)
{
    std::vector<uint8_t> der(2048);
    uint32_t n = 0;
    if (ComKey_ToBytes(key, type, der.data(), uint32_t(der.size()), &n) != 0)
        n = 0;
    der.resize(n);
    return der;
}

}  // namespace vt
