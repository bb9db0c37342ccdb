#pragma once
// Time-based one-time passwords (RFC 6238 over RFC 4226): HMAC-SHA1, 30 s
// steps of the wall clock, 6 digits.
#include <cstdint>

uint64_t Google_Authenticator_Get_Timestamp();                                             // wall-clock seconds / 30
int Google_Authenticator_Compute(const uint8_t* secret, int secretLength, uint64_t step);  // 0 to 999999
// 0 the code matches a step from t - (window - 1) / 2 to t + window / 2, else 1.
int Google_Authenticator_Check(const uint8_t* secret, int secretLength, int code, int window);
