#pragma once
// Access rights texts: entries "[U-|G-|A-|N-]<uuid>#<5 flags>;" one after the
// other. The flags are in the order "LRWCD": a position holding its own letter
// grants that right, "X" denies it, any other character leaves it open. The
// all-zero UUID stands for everyone.
#include "Libs/UUID.h"

constexpr char RIGHTS_LETTERS[] = "LRWCD";

// Reads the next valid entry from text into id and flags (5 characters and a
// NUL); returns the position just behind it, NULL when no valid entry is left.
const char* Rights_GetNext(const char* text, uuid* id, char* flags);
// Whether the 16-byte UUID holds the right at index (0 L .. 4 D): 0 denied
// (also for an index outside 0-4), 2 granted and not denied, 1 nobody said.
int Rights_Match(const void* uuidBytes, const char* text, int index);
