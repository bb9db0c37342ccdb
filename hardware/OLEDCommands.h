#pragma once
// The command bytes both OLED controllers receive: the start-up sequence and
// the contrast set, handed one by one to the controller's own send.
#include <cstdint>
#include <initializer_list>

// Each byte a separate command; the geometry flag picks the COM pins and the start contrast.
template <class Send>
void OLEDCommands_Init(Send send, int32_t geometry)
{
    const uint8_t sequence[] = {0xAE, 0xD5,
                                0xF0, 0xA8,
                                0x7F, 0xD3,
                                0x00, 0x40,
                                0x8D, 0x14,
                                0x20, 0x00,
                                0xA0, 0xC0,
                                0xDA, uint8_t(geometry ? 0x02 : 0x12),
                                0x81, uint8_t(geometry ? 0x8F : 0xCF),
                                0xD9, 0xF1,
                                0xDB, 0x40,
                                0xA4, 0xA6,
                                0x2E, 0xAF};
    for (uint8_t c : sequence)
        send(c);
}

template <class Send>
void OLEDCommands_Contrast(Send send, uint8_t contrast, uint8_t precharge, uint8_t comdetect)
{
    for (uint8_t c : {uint8_t(0xD9), precharge, uint8_t(0x81), contrast, uint8_t(0xDB), comdetect, uint8_t(0xA4),
                      uint8_t(0xA6), uint8_t(0xAF)})
        send(c);
}

// Brightness 0-255 as contrast, pre-charge and COM detect.
template <class Send>
void OLEDCommands_Brightness(Send send, uint8_t b)
{
    double contrast = b < 128 ? b * 1.171 : b * 1.171 - 43;
    OLEDCommands_Contrast(send, uint8_t(unsigned(contrast)), uint8_t(b ? 0xF1 : 0), uint8_t(b / 8));
}
