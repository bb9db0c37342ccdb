#pragma once
// The BCD time registers 0-6 both clock chips share (seconds, minutes, hours,
// weekday, day, month, year; UTC, 24-hour form, years from 2000), decoded
// with range checks so a garbled chip never becomes a time.
#include <cstdint>
#include <ctime>

// Fills seconds to year of tm (month 0-based, years since 1900); weekday and the
// other fields stay. century: month bit 7 adds 100 years. 0, -1 out of range.
int RTCRegisters_Decode(const uint8_t* registers, bool century, struct tm* tm);
uint8_t RTCRegisters_BCD(int value);  // tens x 16 + units of 0..99
