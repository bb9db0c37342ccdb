#pragma once
// config.json, the device's own settings, and the central data, the summary of
// the device the cloud client sends to the central server. The loaded document
// is g_VornCore.config (core/VornCore.h): texts read from it belong to it and
// live until the next write replaces it. Every write of the file is atomic, so a
// kill leaves the previous file whole. The central data belongs to its holder
// (the cloud client); the core only fills it.
#include <cstddef>
#include <cstdint>

struct json_t;

inline constexpr char VORNCONFIG_FILE[] = "config.json";
constexpr uint32_t VORNCONFIG_MAX_BYTES = 1u << 20;  // far above any real controller's file
// config.json larger than this is broken (the "config_max" argument sets it).
extern uint32_t g_VornConfig_MaxBytes;
inline constexpr char VORNCONFIG_DEFAULT_NAME[] = "HXT01";
inline constexpr char VORNCONFIG_DEFAULT_RIGHTS[] = "00000000-0000-0000-0000-000000000000#LRWCD;";
inline constexpr char VORNCONFIG_DEFAULT_TZ[] = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";
inline constexpr char VORNCONFIG_DEFAULT_CHANNEL[] = "stable";

// The hosts of the outside services, config "endpoints"/<name>. Empty (the
// default) leaves the service idle, so an unconfigured device contacts nobody.
inline constexpr char VORNCONFIG_ENDPOINTS_KEY[] = "endpoints";
inline constexpr char VORNCONFIG_ENDPOINT_CENTRAL[] = "central";      // central server (cloud client)
inline constexpr char VORNCONFIG_ENDPOINT_RELAY[] = "relay";          // relay server, "host" or "host:port" (80)
inline constexpr char VORNCONFIG_ENDPOINT_FIRMWARE[] = "firmware";    // firmware download server
inline constexpr char VORNCONFIG_ENDPOINT_SPOTPRICE[] = "spotprice";  // spot-price server, "host" or "host:port" (8182)
inline constexpr char VORNCONFIG_ENDPOINT_WEBOS[] = "webos";          // web-OS host
inline constexpr char VORNCONFIG_ENDPOINT_MAIL[] = "mail";            // mail gateway
inline constexpr char VORNCONFIG_ENDPOINT_TIME[] = "time";            // time server
inline constexpr char VORNCONFIG_ENDPOINT_DNS[] = "dns";              // DNS resolver, IPv4
inline constexpr char VORNCONFIG_ENDPOINT_SMTP[] = "smtp";  // mail server of account mails, "host" or "host:port" (25)
inline constexpr const char* VORNCONFIG_ENDPOINTS[] = {
    VORNCONFIG_ENDPOINT_CENTRAL,   VORNCONFIG_ENDPOINT_RELAY, VORNCONFIG_ENDPOINT_FIRMWARE,
    VORNCONFIG_ENDPOINT_SPOTPRICE, VORNCONFIG_ENDPOINT_WEBOS, VORNCONFIG_ENDPOINT_MAIL,
    VORNCONFIG_ENDPOINT_TIME,      VORNCONFIG_ENDPOINT_DNS,   VORNCONFIG_ENDPOINT_SMTP,
};

// Where an empty "dns" looks for the system's resolver; tests point it elsewhere.
extern const char* g_VornConfig_ResolvConf;  // "/etc/resolv.conf"

// doc on one line for a console line, cut to 2047 characters; "" for NULL.
// Valid until the next call.
const char* VornConfig_OneLine(const json_t* doc);

// A new document: a copy of base ({} for NULL) with a copy of update merged in
// (objects on both sides key by key, anything else replaced), printed as
// "Original", "Update" and "New". It shares nothing with either; NULL no memory.
json_t* VornConfig_Merge(const json_t* base, const json_t* update);

// With doc and a loaded document: a new reference to it in *doc. Otherwise
// loads, repairs and (when repaired) rewrites config.json, and hands the
// document out when doc is given; the caller releases what it receives. A
// file that does not parse or is too large is kept aside before the defaults
// are written. 0; -1 the file exists but cannot be read, -2 it is broken and
// cannot be kept aside: nothing is written and the start must stop.
int VornCore_ReadConfig(json_t** doc);
// doc replaces the loaded document (referenced, the old one released); NULL
// keeps it or builds the default. Writes the file, then refreshes the central
// data. 0, -1 no document, -2 the file could not be written (memory keeps doc),
// -6 doc would make the file larger than g_VornConfig_MaxBytes, which a start
// refuses: nothing changes.
int VornCore_WriteConfig(json_t* doc);
// Merges update (not taken over) into a copy of the loaded document and writes
// the copy. The write's result; -1 NULL; -3 "timezone"/"TZ" is no time zone;
// -4 "firmware"/"channel" is no channel name; -5 the update touches
// "endpoints", which only the file itself sets; -6 the result is too large.
// -1, -3, -4, -5, -6 change nothing.
int VornCore_UpdateConfig(json_t* update);

// The host of one endpoint ("" when not set). An empty "dns" gives the first
// IPv4 "nameserver" of g_VornConfig_ResolvConf ("" when there is none). Valid
// until the next config write or GetEndpoint call; copy what you keep.
const char* VornConfig_GetEndpoint(const char* name);

// What a request may store: a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3") or
// a zone name of letters, digits, "_", "+", "-", "/" ("Europe/Berlin"), at
// most 127 characters, never with a leading ":" or "/" nor with "..".
bool VornConfig_IsTimeZone(const char* text);
// A release channel: 1 to 64 letters, digits, ".", "_" or "-".
bool VornConfig_IsChannel(const char* text);

// The local IPv4 addresses joined by ",": every interface but "lo", in the
// system's order; addresses that do not fit are left out whole. At most 1023
// characters and always terminated; the length.
size_t VornCore_GetLocalIPs(char* out, size_t size);

// The holder of the central data: its document field (owning one reference)
// and the call that tells it the document changed (CloudClient_CentralData_Updated).
// The start-up attaches the cloud client; NULL detaches before it is freed.
void VornCore_CentralData_Attach(json_t** document, int (*updated)(void* holder), void* holder);
// Builds the document with its eleven keys into the holder (replacing one held),
// prints the banner and tells the holder either way. 0, -1 no holder, -2 not built.
int VornCore_CentralData_Create();
// The post-start refresh: name, area, rights, firmware, boot, publicIP, and
// localIPs unless no address is found now; tells the holder. 0, -1 no holder
// or no document.
int VornCore_CentralData_Refresh();
