#pragma once
// The system's layer over the jansson document library: path getters with
// defaults (JSON_), member getters with result codes (jansson_extend_), deep
// merge, dotted paths, and file load and save. Nothing here copies a value:
// texts and nodes handed out belong to the document and live while it does.
// jansson's own API is reached under the prefix jansson_ (jansson_object_get
// is json_object_get), because the lightweight parser (Libs/JSON/json_extend.h)
// keeps json_. The two headers clash: never include both in one source file.
#include <cstddef>
#include <cstdint>
#include <jansson.h>

#include "Libs/JSON/JSONCommon.h"

static_assert(JSON_OBJECT == 0 && JSON_ARRAY == 1 && JSON_STRING == 2 && JSON_INTEGER == 3 && JSON_REAL == 4 &&
                  JSON_TRUE == 5 && JSON_FALSE == 6 && JSON_NULL == 7,
              "jansson_extend_check's kind codes are jansson's type codes");

// jansson under the system's names. jansson_load_file and jansson_dump_file
// are the system's own (declared below), not aliases.
#define jansson_typeof json_typeof
#define jansson_is_object json_is_object
#define jansson_is_array json_is_array
#define jansson_is_string json_is_string
#define jansson_is_integer json_is_integer
#define jansson_is_real json_is_real
#define jansson_is_number json_is_number
#define jansson_is_true json_is_true
#define jansson_is_false json_is_false
#define jansson_boolean_value json_boolean_value
#define jansson_is_boolean json_is_boolean
#define jansson_is_null json_is_null
#define jansson_object json_object
#define jansson_array json_array
#define jansson_string json_string
#define jansson_stringn json_stringn
#define jansson_string_nocheck json_string_nocheck
#define jansson_stringn_nocheck json_stringn_nocheck
#define jansson_integer json_integer
#define jansson_real json_real
#define jansson_true json_true
#define jansson_false json_false
#define jansson_boolean json_boolean
#define jansson_null json_null
#define jansson_incref json_incref
#define jansson_decref json_decref
#define jansson_decrefp json_decrefp
#define jansson_delete json_delete
#define jansson_error_code json_error_code
#define jansson_object_seed json_object_seed
#define jansson_object_size json_object_size
#define jansson_object_get json_object_get
#define jansson_object_getn json_object_getn
#define jansson_object_set json_object_set
#define jansson_object_setn json_object_setn
#define jansson_object_set_nocheck json_object_set_nocheck
#define jansson_object_setn_nocheck json_object_setn_nocheck
#define jansson_object_set_new json_object_set_new
#define jansson_object_setn_new json_object_setn_new
#define jansson_object_set_new_nocheck json_object_set_new_nocheck
#define jansson_object_setn_new_nocheck json_object_setn_new_nocheck
#define jansson_object_del json_object_del
#define jansson_object_deln json_object_deln
#define jansson_object_clear json_object_clear
#define jansson_object_update json_object_update
#define jansson_object_update_new json_object_update_new
#define jansson_object_update_existing json_object_update_existing
#define jansson_object_update_existing_new json_object_update_existing_new
#define jansson_object_update_missing json_object_update_missing
#define jansson_object_update_missing_new json_object_update_missing_new
#define jansson_object_update_recursive json_object_update_recursive
#define jansson_object_iter json_object_iter
#define jansson_object_iter_at json_object_iter_at
#define jansson_object_key_to_iter json_object_key_to_iter
#define jansson_object_iter_next json_object_iter_next
#define jansson_object_iter_key json_object_iter_key
#define jansson_object_iter_key_len json_object_iter_key_len
#define jansson_object_iter_value json_object_iter_value
#define jansson_object_iter_set json_object_iter_set
#define jansson_object_iter_set_new json_object_iter_set_new
#define jansson_object_foreach json_object_foreach
#define jansson_object_foreach_safe json_object_foreach_safe
#define jansson_array_foreach json_array_foreach
#define jansson_array_size json_array_size
#define jansson_array_get json_array_get
#define jansson_array_set json_array_set
#define jansson_array_set_new json_array_set_new
#define jansson_array_append json_array_append
#define jansson_array_append_new json_array_append_new
#define jansson_array_insert json_array_insert
#define jansson_array_insert_new json_array_insert_new
#define jansson_array_remove json_array_remove
#define jansson_array_clear json_array_clear
#define jansson_array_extend json_array_extend
#define jansson_string_value json_string_value
#define jansson_string_length json_string_length
#define jansson_integer_value json_integer_value
#define jansson_real_value json_real_value
#define jansson_number_value json_number_value
#define jansson_string_set json_string_set
#define jansson_string_setn json_string_setn
#define jansson_integer_set json_integer_set
#define jansson_real_set json_real_set
#define jansson_pack json_pack
#define jansson_pack_ex json_pack_ex
#define jansson_unpack json_unpack
#define jansson_unpack_ex json_unpack_ex
#define jansson_sprintf json_sprintf
#define jansson_equal json_equal
#define jansson_copy json_copy
#define jansson_deep_copy json_deep_copy
#define jansson_loads json_loads
#define jansson_loadb json_loadb
#define jansson_loadf json_loadf
#define jansson_loadfd json_loadfd
#define jansson_dumps json_dumps
#define jansson_dumpb json_dumpb
#define jansson_dumpf json_dumpf
#define jansson_dumpfd json_dumpfd
#define jansson_set_alloc_funcs json_set_alloc_funcs
#define jansson_get_alloc_funcs json_get_alloc_funcs

// jansson's allocation hooks over WAllocator, set by the core at start-up:
// jansson_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free).
void* Jansson_config_malloc(size_t size);  // NULL above WAllocator's 32-bit sizes
void Jansson_config_free(void* block);

// Releases a text jansson dumped, through the allocator jansson was given; NULL nothing.
void JSON_FreeText(char* text);

// What jansson_readString returns when there is nothing to return.
extern const char* const g_jansson_EmptyString;

// The node at a '/'-separated path or NULL. The whole path is tried as one
// key first, then segment by segment (each also tried as the key of the whole
// rest); one leading '/' is optional. Segments of a path with more than one
// are copied into g_StringBuffer (Libs/HexBase64.h), overwriting what is there.
json_t* JSON_getObject(const json_t* node, const char* path);

// Path getters: the value at the path, or def. error (may be NULL): 0 found,
// -1 nothing at the path, -2 something of another kind, -3 a number the type
// cannot hold (never wrapped nor clamped: 4294967297 is no uint32 and no int).
const char* JSON_getString(const json_t* node, const char* path, const char* def, int* error = nullptr);
int JSON_getInt(const json_t* node, const char* path, int def,
                int* error = nullptr);  // integer, real truncated, string read as far as it is decimal ("x" is 0)
uint8_t JSON_getUInt8(const json_t* node, const char* path, uint8_t def, int* error = nullptr);     // integer 0..255
uint32_t JSON_getUInt32(const json_t* node, const char* path, uint32_t def, int* error = nullptr);  // integer 0..2^32-1
uint64_t JSON_getUInt64(const json_t* node, const char* path, uint64_t def,
                        int* error = nullptr);  // integer of at least 0
double JSON_getDouble(const json_t* node, const char* path, double def,
                      int* error = nullptr);  // real, integer, string by atof (finite)
uint8_t JSON_getBool(const json_t* node, const char* path, uint8_t def, int* error = nullptr);  // true 1, false 0 only
json_t* JSON_getArray(const json_t* node, const char* path, json_t* def, int* error = nullptr);

// The same without the error out.
const char* jansson_loadString(const json_t* node, const char* path, const char* def);
int jansson_loadInt(const json_t* node, const char* path, int def);
uint32_t jansson_loadUInt(const json_t* node, const char* path, uint32_t def);  // as JSON_getInt, in 0..2^32-1
float jansson_loadFloat(const json_t* node, const char* path, float def);       // JSON_getDouble where a float holds it
uint8_t jansson_loadBool(const json_t* node, const char* path, uint8_t def);
json_t* jansson_loadArray(const json_t* node, const char* path, json_t* def);
json_t* jansson_loadObject(const json_t* node, const char* path, json_t* def);  // any kind

// Member getters: 0 found and out set; -2 no such member (a node that is not an
// object has none); -3 a kind not accepted; -5 (JSONCommon_OUT_OF_RANGE) a
// number the type cannot hold, which is not that value: never wrapped nor
// clamped. out is untouched unless 0. A NULL key examines the node itself.
int jansson_extend_getNodeByName(const json_t* node, const char* key, json_t** out);          // object
int jansson_extend_getIntValueByName(const json_t* node, const char* key, int32_t* out);      // integer, real truncated
int jansson_extend_getUIntValueByName(const json_t* node, const char* key, uint32_t* out);    // integer, real truncated
int jansson_extend_getUInt64ValueByName(const json_t* node, const char* key, uint64_t* out);  // integer, real truncated
int jansson_extend_getLngValueByName(const json_t* node, const char* key, int64_t* out);      // integer, real truncated
int jansson_extend_getULngValueByName(const json_t* node, const char* key, uint64_t* out);    // integer, real truncated
int jansson_extend_getDblValueByName(
    const json_t* node, const char* key,
    double* out);  // integer, real, string by strtod; -4 text not a number to its end, -5 not finite
int jansson_extend_getFloatValueByName(const json_t* node, const char* key, float* out);  // integer, real
int jansson_extend_getBoolValueByName(const json_t* node, const char* key,
                                      uint8_t* out);  // true, false, integer > 0, real > 0
int jansson_extend_getStringValueByName(const json_t* node, const char* key,
                                        const char** out);  // string; -1 (not -3) another kind
int jansson_extend_getArrayByName(const json_t* node, const char* key,
                                  json_t** out);  // array; another kind gives 0, out untouched

// List forms: try the non-NULL nodes in order, stop at the first giving 0.
// 0, or the code of the last node tried, -1 when none was tried.
int jansson_extend_getNodeByName_(const json_t* const* nodes, int count, const char* key, json_t** out);
int jansson_extend_getIntValueByName_(const json_t* const* nodes, int count, const char* key, int32_t* out);
int jansson_extend_getUIntValueByName_(const json_t* const* nodes, int count, const char* key, uint32_t* out);
int jansson_extend_getUInt64ValueByName_(const json_t* const* nodes, int count, const char* key, uint64_t* out);
int jansson_extend_getLngValueByName_(const json_t* const* nodes, int count, const char* key, int64_t* out);
int jansson_extend_getULngValueByName_(const json_t* const* nodes, int count, const char* key, uint64_t* out);
int jansson_extend_getDblValueByName_(const json_t* const* nodes, int count, const char* key, double* out);
int jansson_extend_getFloatValueByName_(const json_t* const* nodes, int count, const char* key, float* out);
int jansson_extend_getBoolValueByName_(const json_t* const* nodes, int count, const char* key, uint8_t* out);
int jansson_extend_getStringValueByName_(const json_t* const* nodes, int count, const char* key, const char** out);
int jansson_extend_getArrayByName_(const json_t* const* nodes, int count, const char* key, json_t** out);

int jansson_extend_check(const json_t* node, const char* key, int kind);  // 0 that kind, -2 another kind, -1 absent
const char* jansson_readString(const json_t* node, const char* key);      // the text, or g_jansson_EmptyString
const char* js_getString(const json_t* node, const char* key);            // the text, or NULL

// Deep merge of update into target: objects present in both are merged,
// everything else is set whole (shared by reference, not copied: the target
// then holds the update's values). 0, -1 unless both are objects.
int jansson_update(json_t* update, json_t* target);
int JSON_update(json_t* update, json_t* target);

// The node at a '.'-separated path: keys in objects, decimal indexes in arrays.
json_t* jansson_getPath(const json_t* node, const char* path);

json_t* jansson_parse(const char* text);                     // one object or array, or NULL
void jansson_free(json_t* document);                         // drops one reference; NULL allowed
void JSON_Printf(const json_t* document);                    // indented, through wrintf
void jansson_printf(void* ignored, const json_t* document);  // renders and drops the text; prints nothing

// jansson's file loader on the path resolved by Folder_GetFullPath, logging
// "Loading JSON file: <path>" first; NULL on failure, the cause in error.
json_t* jansson_load_file(const char* path, size_t flags, json_error_t* error);
// A stored document that must be an object, for loaders that write a fresh
// file when theirs cannot be used: a file that is there but holds no object
// is first kept aside (File_KeepBroken, Libs/File.h). 0 and the object in
// *doc (the caller's reference); 1 there is no file; 2 it held no object and
// is kept aside, so a fresh one may be written; -1 it held none and could
// not be kept aside: write nothing over it. *doc is NULL unless 0.
int jansson_load_stored(const char* path, json_t** doc);
// Writes the document to the resolved path through the atomic writer
// (Libs/File.h): the old file stays whole until the new one is complete, and
// a file that already holds the text is not written at all.
// 0, -1 cannot be opened, -2 cannot be closed (flushed, synced, renamed),
// else the dump's code.
int jansson_dump_file(const json_t* document, const char* path, size_t flags);
