// config.json: load, repair, write and merge, the endpoint settings, the
// request checks for time zones and channels, and the central data.
#include "core/VornConfig.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/ComID.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "core/VornCore.h"

const char* g_VornConfig_ResolvConf = "/etc/resolv.conf";
uint32_t g_VornConfig_MaxBytes = VORNCONFIG_MAX_BYTES;

namespace {

constexpr size_t LOCAL_IPS_MAX = 1023;

struct CentralHolder {
    json_t** document;
    int (*updated)(void* holder);
    void* holder;
};
CentralHolder s_Central;

// Member lookups, so no path lookup overwrites g_StringBuffer.
const char* Text(const json_t* object, const char* key, const char* def)
{
    const json_t* v = json_object_get(object, key);
    return json_is_string(v) ? json_string_value(v) : def;
}

const char* Channel(const json_t* config)
{
    return Text(json_object_get(config, "firmware"), "channel", VORNCONFIG_DEFAULT_CHANNEL);
}

json_t* BuildDefault()
{
    if (g_VornCore.network_id.type != ComValue_Type_UUID)
        ComValue_Randomize(&g_VornCore.network_id, ComValue_Type_UUID);
    char network[160];
    snprintf(network, sizeof network, "%s", ComValue_ToString(&g_VornCore.network_id));
    return json_pack("{s:i s:s s:s s:s s:s s:s s:s}", "version", 1, "id", ComID_ToString(&g_VornCore.device_id),
                     "network", network, "name", VORNCONFIG_DEFAULT_NAME, "area", "", "rights",
                     VORNCONFIG_DEFAULT_RIGHTS, "location", "");
}

// Adds the endpoint object and every endpoint missing from it (empty). True when changed.
bool RepairEndpoints(json_t* config)
{
    json_t* endpoints = json_object_get(config, VORNCONFIG_ENDPOINTS_KEY);
    bool changed = false;
    if (!json_is_object(endpoints)) {
        endpoints = json_object();
        json_object_set_new(config, VORNCONFIG_ENDPOINTS_KEY, endpoints);
        changed = true;
    }
    for (const char* name : VORNCONFIG_ENDPOINTS) {
        if (!json_is_string(json_object_get(endpoints, name))) {
            json_object_set_new(endpoints, name, json_string(""));
            changed = true;
        }
    }
    return changed;
}

// A file that exists but does not hold a document is kept for the user
// before the defaults replace it; a copy kept before is never replaced. False
// when it cannot be kept: then nothing may be written over it.
bool KeepBrokenFile(const char* reason)
{
    if (File_KeepBroken(VORNCONFIG_FILE, reason) >= 0)
        return true;
    wrintf("Error! %s cannot be kept aside; not starting\r\n", VORNCONFIG_FILE);
    return false;
}

// The file's document, NULL with *status 0 when there is none or it is
// broken (reason set), or with *status -1 when it exists but cannot be read.
json_t* ReadFile(char* reason, size_t reason_size, int* status)
{
    *status = 0;
    reason[0] = 0;
    int fd = open(VORNCONFIG_FILE, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not hang the start
    if (fd < 0) {
        if (errno != ENOENT) {
            wrintf("Error! %s cannot be read: %s; not starting\r\n", VORNCONFIG_FILE, strerror(errno));
            *status = -1;
        }
        return nullptr;
    }
    struct stat st;
    json_t* loaded = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        wrintf("Error! %s is not a regular file; not starting\r\n", VORNCONFIG_FILE);
        *status = -1;
    } else if ((uint64_t)st.st_size > g_VornConfig_MaxBytes) {
        snprintf(reason, reason_size, "%lld bytes, more than the %u allowed", (long long)st.st_size,
                 (unsigned)g_VornConfig_MaxBytes);
    } else {
        std::string text((size_t)st.st_size, '\0');
        size_t got = 0;
        for (ssize_t n; got < text.size() && (n = read(fd, &text[got], text.size() - got)) != 0; got += size_t(n)) {
            if (n < 0 && errno == EINTR) {
                n = 0;
                continue;
            }
            if (n < 0) {
                wrintf("Error! %s cannot be read: %s; not starting\r\n", VORNCONFIG_FILE, strerror(errno));
                *status = -1;
                close(fd);
                return nullptr;
            }
        }
        json_error_t error;
        loaded = jansson_loadb(text.data(), got, 0, &error);
        if (!loaded)
            snprintf(reason, reason_size, "%s, line %d", error.text, error.line);
        else if (!json_is_object(loaded)) {
            snprintf(reason, reason_size, "not an object");
            json_decref(loaded);
            loaded = nullptr;
        }
    }
    close(fd);
    return loaded;
}

int LoadConfig()
{
    char reason[256];
    int status;
    json_t* loaded = ReadFile(reason, sizeof reason, &status);
    if (status != 0)
        return -1;  // an intact file may sit behind the error: write nothing
    if (!loaded && reason[0] && !KeepBrokenFile(reason))
        return -2;
    bool mark = false;
    if (g_VornCore.config)
        json_decref(g_VornCore.config);
    g_VornCore.config = loaded;
    if (!loaded) {
        VornCore_WriteConfig(nullptr);
        mark = true;
        if (!g_VornCore.config)
            return 0;  // no memory for even the default
    }
    json_t* config = g_VornCore.config;

    const char* id = ComID_ToString(&g_VornCore.device_id);
    if (strcmp(Text(config, "id", ""), id) != 0) {
        wrintf("Warning! Device ID in config.json does not match the current device ID!\r\n");
        json_object_set_new(config, "id", json_string(id));
        mark = true;
    }

    const char* network = Text(config, "network", nullptr);
    wrintf("Network: \"%s\"\r\n", network ? network : "");
    ComValue_Clear(&g_VornCore.network_id);
    int parsed = network ? ComValue_Parse(network, &g_VornCore.network_id) : -1;
    if (parsed < 0) {
        wrintf("Warning! Not a valid network id! (%i)\r\n", parsed);
        ComValue_Clear(&g_VornCore.network_id);
        mark = true;  // reported, not repaired
    }

    if (*Text(config, "rights", "") == 0) {
        json_object_set_new(config, "rights", json_string(VORNCONFIG_DEFAULT_RIGHTS));
        mark = true;
    }
    mark |= RepairEndpoints(config);

    wrintf("%s\r\n", VornConfig_OneLine(config));
    if (mark)
        VornCore_WriteConfig(nullptr);
    return 0;
}

void SetText(json_t* doc, const char* key, const char* text) { json_object_set_new(doc, key, json_string(text)); }

json_int_t BootSeconds() { return g_VornCore.boot_time_known ? json_int_t(g_VornCore.boot_time / 1000) : 0; }

void TellHolder()
{
    if (s_Central.updated)
        s_Central.updated(s_Central.holder);
}

// Digits of at most max_digits between lo and hi; advances p.
bool Number(const char*& p, int max_digits, int lo, int hi)
{
    int value = 0, digits = 0;
    while (*p >= '0' && *p <= '9' && digits < max_digits) {
        value = value * 10 + (*p++ - '0');
        digits++;
    }
    return digits > 0 && value >= lo && value <= hi;
}

bool Alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// std and dst names: three or more letters, or "<...>" of letters, digits, "+", "-".
bool ZoneAbbreviation(const char*& p)
{
    const char* start = p;
    if (*p == '<') {
        for (start = ++p; Alpha(*p) || Digit(*p) || *p == '+' || *p == '-'; p++) {}
        if (*p != '>' || p - start < 3)
            return false;
        p++;
        return true;
    }
    while (Alpha(*p))
        p++;
    return p - start >= 3;
}

// [+-]hh[:mm[:ss]]
bool ClockTime(const char*& p, int max_hour_digits, int max_hour)
{
    if (*p == '+' || *p == '-')
        p++;
    if (!Number(p, max_hour_digits, 0, max_hour))
        return false;
    for (int part = 0; part < 2 && *p == ':'; part++) {
        p++;
        if (!Digit(p[0]) || !Digit(p[1]) || (p[0] - '0') * 10 + (p[1] - '0') > 59)
            return false;
        p += 2;
    }
    return true;
}

// Jn, n or Mm.w.d, then an optional /time.
bool RuleDate(const char*& p)
{
    bool ok;
    if (*p == 'J')
        ok = Number(++p, 3, 1, 365);
    else if (*p == 'M')
        ok = Number(++p, 2, 1, 12) && *p++ == '.' && Number(p, 1, 1, 5) && *p++ == '.' && Number(p, 1, 0, 6);
    else
        ok = Number(p, 3, 0, 365);
    if (ok && *p == '/')
        ok = ClockTime(++p, 3, 167);
    return ok;
}

bool PosixRule(const char* p)
{
    if (!ZoneAbbreviation(p) || !ClockTime(p, 2, 24))
        return false;
    if (*p == 0)
        return true;
    if (!ZoneAbbreviation(p))
        return false;
    if (*p != ',' && *p != 0 && !ClockTime(p, 2, 24))
        return false;
    if (*p == 0)
        return true;
    return *p++ == ',' && RuleDate(p) && *p++ == ',' && RuleDate(p) && *p == 0;
}

}  // namespace

const char* VornConfig_OneLine(const json_t* doc)
{
    // Dumping into fixed storage: chunks past its end are dropped, so the
    // zeroed tail ends the text at the last chunk that fitted.
    static char line[2048];
    memset(line, 0, sizeof line);
    if (doc)
        json_dumpb(doc, line, sizeof line - 1, 0);
    return line;
}

json_t* VornConfig_Merge(const json_t* base, const json_t* update)
{
    json_t* copy = base ? json_deep_copy(base) : json_object();
    json_t* changes = json_deep_copy(update);
    if (copy && changes) {
        wrintf("Original: %s\r\n", VornConfig_OneLine(copy));
        wrintf("Update: %s\r\n", VornConfig_OneLine(changes));
        jansson_update(changes, copy);
        wrintf("New: %s\r\n", VornConfig_OneLine(copy));
    } else {
        json_decref(copy);
        copy = nullptr;
    }
    json_decref(changes);
    return copy;
}

int VornCore_ReadConfig(json_t** doc)
{
    if (!doc || !g_VornCore.config) {
        if (int rc = LoadConfig(); rc != 0) {
            if (doc)
                *doc = nullptr;
            return rc;
        }
    }
    if (doc)
        *doc = json_incref(g_VornCore.config);
    return 0;
}

int VornCore_WriteConfig(json_t* doc)
{
    // What the next start would refuse as too large is never written: it
    // would cost the whole configuration, the network id with it.
    if (size_t size = doc ? json_dumpb(doc, nullptr, 0, JSON_INDENT(1)) : 0; size > g_VornConfig_MaxBytes) {
        wrintf("VornCore_WriteConfig: %zu bytes, more than the %u a start reads; refused\r\n", size,
               (unsigned)g_VornConfig_MaxBytes);
        return -6;
    }
    if (doc && doc != g_VornCore.config) {
        json_incref(doc);
        json_decref(g_VornCore.config);
        g_VornCore.config = doc;
    } else if (!doc && !g_VornCore.config) {
        g_VornCore.config = BuildDefault();
    }
    json_t* config = g_VornCore.config;
    if (!config)
        return -1;
    wrintf("Writing config to file...\r\n");
    wrintf("Data: %s\r\n", VornConfig_OneLine(config));
    if (int code = jansson_dump_file(config, VORNCONFIG_FILE, JSON_INDENT(1)); code != 0) {
        wrintf("jansson_dump_file: %i\r\n", code);
        return -2;
    }
    // Name, area and rights go along with the mode, so the cloud sees a rename
    // without waiting for a restart.
    if (s_Central.document && *s_Central.document) {
        json_t* central = *s_Central.document;
        SetText(central, "name", Text(config, "name", ""));
        SetText(central, "area", Text(config, "area", ""));
        SetText(central, "rights", Text(config, "rights", ""));
        SetText(central, "mode", Channel(config));
        TellHolder();
    }
    return 0;
}

int VornCore_UpdateConfig(json_t* update)
{
    if (!update) {
        wrintf("VornCore_UpdateConfig: _Config is NULL\r\n");
        return -1;
    }
    if (!json_is_object(update)) {
        wrintf("VornCore_UpdateConfig: not an object\r\n");
        return -1;
    }
    if (json_t* tz = json_object_get(json_object_get(update, "timezone"), "TZ");
        tz && !(json_is_string(tz) && VornConfig_IsTimeZone(json_string_value(tz)))) {
        wrintf("VornCore_UpdateConfig: Refused time zone\r\n");
        return -3;
    }
    if (json_t* channel = json_object_get(json_object_get(update, "firmware"), "channel");
        channel && !(json_is_string(channel) && VornConfig_IsChannel(json_string_value(channel)))) {
        wrintf("VornCore_UpdateConfig: Refused firmware channel\r\n");
        return -4;
    }
    if (json_object_get(update, VORNCONFIG_ENDPOINTS_KEY)) {
        wrintf("VornCore_UpdateConfig: Refused endpoints\r\n");
        return -5;
    }
    if (!g_VornCore.config)
        LoadConfig();
    json_t* merged = VornConfig_Merge(g_VornCore.config, update);
    int result = merged ? VornCore_WriteConfig(merged) : -1;
    json_decref(merged);
    return result;
}

const char* VornConfig_GetEndpoint(const char* name)
{
    const char* host = Text(json_object_get(g_VornCore.config, VORNCONFIG_ENDPOINTS_KEY), name, "");
    if (*host || !name || strcmp(name, VORNCONFIG_ENDPOINT_DNS) != 0)
        return host;
    static char resolver[INET_ADDRSTRLEN];
    resolver[0] = 0;
    FILE* file = fopen(g_VornConfig_ResolvConf, "r");
    if (!file)
        return resolver;
    char line[256];
    in_addr address;
    while (!resolver[0] && fgets(line, sizeof line, file)) {
        char word[16], value[64];
        if (sscanf(line, " %15s %63s", word, value) == 2 && strcmp(word, "nameserver") == 0 &&
            inet_pton(AF_INET, value, &address) == 1)
            inet_ntop(AF_INET, &address, resolver, sizeof resolver);
    }
    fclose(file);
    return resolver;
}

bool VornConfig_IsTimeZone(const char* text)
{
    if (!text)
        return false;
    std::string_view tz(text);
    if (tz.empty() || tz.size() > 127 || tz[0] == ':' || tz[0] == '/' || tz.find("..") != tz.npos)
        return false;
    bool zone_name = true;
    for (char c : tz)
        zone_name &= Alpha(c) || Digit(c) || c == '_' || c == '+' || c == '-' || c == '/';
    return zone_name || PosixRule(text);
}

bool VornConfig_IsChannel(const char* text)
{
    if (!text)
        return false;
    std::string_view channel(text);
    if (channel.empty() || channel.size() > 64 || channel == "." || channel == "..")
        return false;  // a channel is a path segment on the firmware server
    for (char c : channel)
        if (!(Alpha(c) || Digit(c) || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

size_t VornCore_GetLocalIPs(char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    size_t limit = size - 1 < LOCAL_IPS_MAX ? size - 1 : LOCAL_IPS_MAX;
    ifaddrs* list;
    if (getifaddrs(&list) != 0)
        return 0;
    size_t length = 0;
    for (ifaddrs* at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || strcmp(at->ifa_name, "lo") == 0)
            continue;
        char host[NI_MAXHOST];
        if (getnameinfo(at->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        size_t need = strlen(host) + (length ? 1 : 0);
        if (length + need > limit)
            continue;  // left out whole rather than cut
        length += snprintf(out + length, size - length, "%s%s", length ? "," : "", host);
    }
    freeifaddrs(list);
    return length;
}

void VornCore_CentralData_Attach(json_t** document, int (*updated)(void* holder), void* holder)
{
    s_Central = document ? CentralHolder{document, updated, holder} : CentralHolder{};
}

int VornCore_CentralData_Create()
{
    if (!s_Central.document)
        return -1;
    char ips[LOCAL_IPS_MAX + 1];
    VornCore_GetLocalIPs(ips, sizeof ips);
    char network[160];
    snprintf(network, sizeof network, "%s", ComValue_ToString(&g_VornCore.network_id));
    const json_t* config = g_VornCore.config;
    // "boot" is 64-bit: seconds since the epoch pass 2^31 in 2038.
    json_t* doc = json_pack("{s:i s:s s:s s:s s:s s:s s:s s:i s:I s:s s:i}", "version", 1, "device",
                            VORNCORE_DEVICE_TYPE_TEXT, "network", network, "name", Text(config, "name", ""), "area",
                            Text(config, "area", ""), "rights", Text(config, "rights", ""), "mode", Channel(config),
                            "firmware", int(VORNCORE_BUILD), "boot", BootSeconds(), "localIPs", ips, "publicIP", 0);
    if (doc) {
        json_decref(*s_Central.document);
        *s_Central.document = doc;
        wrintf(">>>>>>>>>>>>>>>>>>>>>>>>CloudClient_InitializeGlobal: Created central data<<<<<<<<<<<<<<<<<<<\r\n");
    } else {
        wrintf(">>>>>>>>>>>>>>>>>>>>>>>>CloudClient_InitializeGlobal: Failed to create central "
               "data<<<<<<<<<<<<<<<<<<<\r\n");
    }
    TellHolder();
    return doc ? 0 : -2;
}

int VornCore_CentralData_Refresh()
{
    if (!s_Central.document || !*s_Central.document)
        return -1;
    char ips[LOCAL_IPS_MAX + 1];
    VornCore_GetLocalIPs(ips, sizeof ips);
    json_t* central = *s_Central.document;
    const json_t* config = g_VornCore.config;
    SetText(central, "name", Text(config, "name", ""));
    SetText(central, "area", Text(config, "area", ""));
    SetText(central, "rights", Text(config, "rights", ""));
    json_object_set_new(central, "firmware", json_integer(VORNCORE_BUILD));
    json_object_set_new(central, "boot", json_integer(BootSeconds()));
    json_object_set_new(central, "publicIP", json_integer(0));
    if (ips[0])
        SetText(central, "localIPs", ips);  // a momentary loss of address keeps the last list
    wrintf("Updated central data: %s\r\n", VornConfig_OneLine(central));
    TellHolder();
    return 0;
}
