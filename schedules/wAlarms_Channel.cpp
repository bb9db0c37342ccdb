// The alarm requests on relay channel 97: JSON payloads read with the
// lightweight parser, replies printed as JSON texts with "success". The
// requests carry no identity this system can verify, and the relay admits only
// members of the controller's own network: they are taken as they come.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/json_extend.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"

namespace {

// The fixed answer to "GetNotifications". Its uuid repeats wAlarms_NOTIFICATIONS_UUID from the
// header, so the two must be changed together.
constexpr char kNotifications[] = "{\"success\": 0,\"path\": \"\",\"data\":[{\"uuid\": "
                                  "\"2f817247-195c-6be9-bfcf-264f497c8bc9\",\"types\":[{\"name\": "
                                  "\"SMS\", \"priority\": 0},{\"name\": \"App\", \"priority\": 2}]}]}";

void Send(wNetworkChannel* channel, const TessorPacket* packet, const wString& text)
{
    // Packets that are not requests still have their command carried out, but the text built for
    // them is dropped here. A replaced outlet without a reply function drops it as well.
    if (TessorPacket_IsRequest(packet->m_MessageType) && g_wAlarms_Outlet.reply)
        g_wAlarms_Outlet.reply(channel, packet, text.text, text.length);
}

// Gives the JSON literals, which are printed without quotes.
const char* B(uint8_t v) { return v ? "true" : "false"; }

// "version" 1 and a registered "uuid", each refusal logged; NULL refuses.
wAlarm* Named(wAlarms* m, const json_value* json)
{
    int32_t version = 0;
    // The version is checked before the uuid is looked at. A null result makes the caller send
    // nothing at all, so the sender gets no error text.
    if (json_extend_getIntValueByName(json, "version", &version) != 0) {
        wrintf("Version node not found!\r\n");
        return nullptr;
    }
    if (version != 1) {
        wrintf("Unknown request version: %i\r\n", version);
        return nullptr;
    }
    const char* id = nullptr;
    if (json_extend_getStringValueByName(json, "uuid", &id) != 0 || !id) {
        wrintf("to-node not found!\r\n");
        return nullptr;
    }
    return wAlarms_GetAlarm(m, id);
}

// Ties the parsed tree to a scope. Strings taken from it must not be used after the scope ends,
// and the object must not be copied, as both copies would free the same tree. The json member is
// null when the payload could not be parsed, so users test it first.
struct Parsed {
    json_value* json;
    explicit Parsed(const TessorPacket* packet) : json(json_parse_packet(packet)) {}
    ~Parsed() { json_extend_free(json); }
};

}  // namespace

int wAlarms_PrintList(wAlarms* m, wString* text, int active, int state, int signed_, int blocked)
{
    auto ok = [](int filter, uint8_t flag) { return filter < 0 || filter == flag; };
    // Counts the alarms printed, not those visited, and so decides the comma. If the second of
    // three alarms is filtered out, the first is written at n = 0 without a comma, the third at n
    // = 1 with one, and the result is 2.
    int n = 0;
    for (LinkedListNode* node = m->alarms.head; node; node = node->next) {
        auto* a = static_cast<const wAlarm*>(node->item);
        if (!ok(active, a->active) || !ok(state, a->state) || !ok(signed_, a->signed_) || !ok(blocked, a->blocked))
            continue;
        wString_Put(text, n ? ",{\"uuid\":\"" : "{\"uuid\":\"");
        wString_Put(text, a->uuid.string);
        wString_Put(text, "\",\"path\":\"");
        // Path, title and description are free text, where a quote or backslash would break the
        // hand-built JSON, so they are escaped. The enclosing brackets are the caller's.
        wAlarm_AppendEscaped(text, a->path.text);
        wString_Put(text, "\",\"title\":\"");
        wAlarm_AppendEscaped(text, a->title.text);
        wString_Put(text, "\",\"description\":\"");
        wAlarm_AppendEscaped(text, a->description.text);
        wString_sprintf(text, "\",\"active\":%s,\"state\":%s,\"signed\":%s,\"blocked\":%s}", B(a->active), B(a->state),
                        B(a->signed_), B(a->blocked));
        n++;
    }
    return n;
}

void wAlarms_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    wrintf("wAlarms_PacketReceived(%u): %s\r\n", unsigned(packet->m_MessageType),
           packet->m_Method ? packet->m_Method : "");
    // The user is the manager set when the channel was opened. wAlarms_Dispose clears it, and
    // packets arriving after that are only logged.
    if (auto* m = static_cast<wAlarms*>(channel->user))
        wAlarms_ProcessPacket(m, channel, packet);
}

void wAlarms_ProcessPacket(wAlarms* m, wNetworkChannel* channel, TessorPacket* packet)
{
    // Only these types carry commands. Others, such as answers to requests, are dropped before the
    // method name is even read.
    switch (packet->m_MessageType) {
    case TESSOR_TYPE_MESSAGE:
    case TESSOR_TYPE_REQUEST:
    case TESSOR_TYPE_BROADCAST:
    case TESSOR_TYPE_NETWORK_REQUEST:
    case TESSOR_TYPE_GLOBAL_REQUEST:
    case TESSOR_TYPE_CALL: break;
    default: return;
    }
    const char* method = packet->m_Method ? packet->m_Method : "";
    wString text;
    // From here on the branches must leave with break or run to the end, not return, so that the
    // text is disposed at the bottom.
    if (wString_Initialize(&text, 256) != 0)
        return;
    if (strcmp(method, "Discover") == 0) {
        wString_sprintf(&text, "{\"success\":0,\"uuid\":\"%s\",\"area\":\"", m->uuid.string);
        wAlarm_AppendEscaped(&text, m->area.text);
        wString_Put(&text, "\",\"name\":\"");
        wAlarm_AppendEscaped(&text, m->name.text);
        wString_Put(&text, "\"}");
        Send(channel, packet, text);
    } else if (strcmp(method, "GetList") == 0) {
        // Each filter starts as "any" and is replaced only by a boolean found in the payload.
        // {"active": true} gives 1, -1, -1, -1; a missing or unparsable payload lists all alarms.
        int filters[4] = {-1, -1, -1, -1};
        if (Parsed p(packet); p.json) {
            static constexpr const char* keys[] = {"active", "state", "signed", "blocked"};
            for (int i = 0; i < 4; i++)
                if (uint8_t v = 0; json_extend_getBoolValueByName(p.json, keys[i], &v) == 0)
                    filters[i] = v ? 1 : 0;
        }
        wrintf("active: %i, state: %i, signed: %i, blocked: %i\r\n", filters[0], filters[1], filters[2], filters[3]);
        wString_Put(&text, "{\"success\":0,\"area\":\"");
        wAlarm_AppendEscaped(&text, m->area.text);
        wString_Put(&text, "\",\"name\":\"");
        wAlarm_AppendEscaped(&text, m->name.text);
        wString_Put(&text, "\",\"list\":[");
        wAlarms_PrintList(m, &text, filters[0], filters[1], filters[2], filters[3]);
        wString_Put(&text, "]}");
        Send(channel, packet, text);
    } else if (strcmp(method, "GetNotifications") == 0 || strcmp(method, "SetNotifications") == 0) {
        Parsed p(packet);
        // Both method names share the branch, so the first letter is enough to tell them apart.
        // Without a parsable payload neither gets a reply.
        if (p.json && method[0] == 'G') {
            wrintf("%s\r\n", kNotifications);
            wString_Put(&text, kNotifications);
            Send(channel, packet, text);
        } else if (p.json) {
            int32_t version = 0;
            json_value* data = nullptr;
            // The order of the tests matters: the type tag is checked before u.array is read,
            // since u is a union. Here json_array is the lightweight parser's type tag, not the
            // jansson function of that name used for the cloud replies.
            if (json_extend_getIntValueByName(p.json, "version", &version) == 0 && version == 1 &&
                json_extend_getArrayByName(p.json, "data", &data) == 0 && data && data->type == json_array) {
                for (unsigned i = 0; i < data->u.array.length; i++) {
                    const char* id = nullptr;
                    json_value* types = nullptr;
                    if (json_extend_getStringValueByName(data->u.array.values[i], "uuid", &id) == 0 && id &&
                        json_extend_getNodeByName(data->u.array.values[i], "types", &types) == 0)
                        wrintf("%s OK\r\n", id);
                }
            }
            wString_sprintf(&text, "{\"success\":%i}", 1);  // kept: the front end reads 1 here
            Send(channel, packet, text);
        }
    } else {
        // The sign and value of the "GetAlarm" entry are placeholders: its code is fixed at 0
        // before either is consulted.
        static constexpr struct {
            const char* method;
            bool sign;
            uint8_t value;
        } commands[] = {
            {"GetAlarm", false, 0}, {"Sign", true, 1}, {"Unsign", true, 0}, {"Block", false, 1}, {"Unblock", false, 0}};
        for (const auto& c : commands) {
            if (strcmp(method, c.method) != 0)
                continue;
            Parsed p(packet);
            wAlarm* a = p.json ? Named(m, p.json) : nullptr;
            // No payload, a refused version or an unknown alarm ends the search without a reply;
            // the break still reaches the disposal of the text.
            if (!a)
                break;
            // "GetAlarm" answers without the alarm's data, as the front end expects.
            int code = c.method[0] == 'G' ? 0 : c.sign ? wAlarm_SetSigned(a, c.value) : wAlarm_SetBlocked(a, c.value);
            // Despite its name, "success" carries the setter's return code. "GetAlarm" on a known
            // alarm answers {"success":0}.
            wString_sprintf(&text, "{\"success\":%i}", code);
            Send(channel, packet, text);
            break;
        }
    }
    wString_Dispose(&text);
}
