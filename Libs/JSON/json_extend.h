#pragma once
// The system's layer over the lightweight JSON parser json-parser: getters
// that look one member of an object up by key (the first of equal names) and
// convert it, each with a list form that tries several objects. Results point
// into the tree and stay valid until the tree is freed. The parser's <json.h>
// clashes with jansson's: never include this and Libs/JSON/JSON.h in one file.
#include <cstddef>
#include <cstdint>
#include <json-parser/json.h>

#include "Libs/JSON/JSONCommon.h"

// Trees whose memory goes through WAllocator, so the leak tracker sees them.
// A tree from json_extend_parse is released with json_extend_free (the
// parser's own json_value_free hands the blocks to the C library instead).
json_value* json_extend_parse(const char* text, size_t length,
                              char* error);  // error: json_error_max bytes or NULL; NULL on a syntax error
void json_extend_free(json_value* tree);     // NULL allowed

// The parser's allocation hooks: a size of 0 asks for 16 bytes; zero fills.
void* json_extend_mem_alloc(size_t size, int zero, void* user_data);
void json_extend_mem_free(void* block, void* user_data);

// Member getters: 0 found and out set; -1 the node is not an object; -2 no
// member with that key; -3 a NULL node or a kind not accepted (null and object
// members everywhere but getNodeByName); -4 a string that does not convert to
// its end (an empty text converts to 0); -5 (JSONCommon_OUT_OF_RANGE) a number
// the type cannot hold, which is not that value: never wrapped nor clamped
// ("-1" is no unsigned number, 4294967297 no 32-bit one, "nan" no double).
// out is written only on 0, except that the node and string getters first set
// it to NULL once the node is not NULL.
int json_extend_getNodeByName(const json_value* node, const char* key, json_value** out);  // any kind
int json_extend_getIntValueByName(const json_value* node, const char* key,
                                  int32_t* out);  // integer; double truncated; decimal text
int json_extend_getUIntValueByName(const json_value* node, const char* key,
                                   uint32_t* out);  // integer; double truncated; decimal text
int json_extend_getUInt64ValueByName(const json_value* node, const char* key,
                                     uint64_t* out);  // integer; double truncated; decimal text
int json_extend_getLngValueByName(const json_value* node, const char* key,
                                  int64_t* out);  // integer; double truncated; decimal text
int json_extend_getULngValueByName(const json_value* node, const char* key,
                                   uint64_t* out);  // integer; double truncated; decimal text
int json_extend_getDblValueByName(const json_value* node, const char* key,
                                  double* out);  // integer, double; strtod; finite
int json_extend_getFloatValueByName(const json_value* node, const char* key,
                                    float* out);  // integer, double; strtod, narrowed
int json_extend_getBoolValueByName(const json_value* node, const char* key,
                                   uint8_t* out);  // boolean; number > 0; "True"/"true"/"False"/"false"
int json_extend_getStringValueByName(const json_value* node, const char* key, const char** out);
int json_extend_getArrayByName(const json_value* node, const char* key, json_value** out);

// List forms: try the non-NULL nodes in order, stop at the first giving 0.
// 0, or the code of the last node tried, -1 when none was tried.
int json_extend_getNodeByName_(const json_value* const* nodes, int count, const char* key, json_value** out);
int json_extend_getIntValueByName_(const json_value* const* nodes, int count, const char* key, int32_t* out);
int json_extend_getUIntValueByName_(const json_value* const* nodes, int count, const char* key, uint32_t* out);
int json_extend_getLngValueByName_(const json_value* const* nodes, int count, const char* key, int64_t* out);
int json_extend_getULngValueByName_(const json_value* const* nodes, int count, const char* key, uint64_t* out);
int json_extend_getDblValueByName_(const json_value* const* nodes, int count, const char* key, double* out);
int json_extend_getFloatValueByName_(const json_value* const* nodes, int count, const char* key, float* out);
int json_extend_getBoolValueByName_(const json_value* const* nodes, int count, const char* key, uint8_t* out);
int json_extend_getStringValueByName_(const json_value* const* nodes, int count, const char* key, const char** out);
int json_extend_getArrayByName_(const json_value* const* nodes, int count, const char* key, json_value** out);
