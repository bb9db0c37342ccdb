#pragma once
// The authentication server's account ids: 16 random bytes with the kind
// nibble 9 in the high half of byte 6 and a check value in bytes 8 and 9, so
// that a mistyped id is refused before any lookup. The check is a typo check,
// not a proof of anything. The caller owns the 16-byte buffers.
#include <cstdint>

// The 8-bit check constant, a build setting: the same for making and checking.
#ifndef AUTH_SERVER_ID_CHECK
#define AUTH_SERVER_ID_CHECK 0x5a
#endif

constexpr uint8_t AUTH_SERVER_ID_KIND = 9;

uint16_t Auth_Server_IDCheck(const uint8_t id[16]);  // the check value bytes 8 and 9 must hold
void Auth_Server_GenerateID(uint8_t out[16]);        // from the system's cryptographic random source
int Auth_Server_ValidateID(const uint8_t id[16]);    // 0 valid, -1 wrong kind nibble, -2 wrong check value
