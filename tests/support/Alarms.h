#pragma once
// The alarms' outlet for a test: while it lives, notifications, "Update"
// messages and channel replies are recorded instead of sent, the relay network
// and the cloud device are what the test sets, and g_VornCore.config holds the
// given "area", "name" and "rights".
#include <jansson.h>

#include <string>
#include <vector>

#include "core/VornCore.h"
#include "net/TessorPacket.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Support.h"

namespace vt {

struct SentNote {
    std::string recipient, title, message;
};
struct SentUpdate {
    std::string uuid, function;
};
struct SentReply {
    uint8_t type;
    std::string method, text;
};

struct AlarmOutlet {
    static inline AlarmOutlet* current = nullptr;
    std::vector<SentNote> notes;
    std::vector<SentUpdate> updates;
    std::vector<SentReply> replies;
    wNetworkSubLayer* relay = nullptr;
    vOduDevice* device = nullptr;
    int relayCalls = 0;
    json_t* config;
    json_t* saved;

    explicit AlarmOutlet(const char* rights = "U-11111111-2222-4333-8444-555555555555#LRW--;",
                         const char* area = "Norr", const char* name = "Pannrum")
    {
        current = this;
        saved = g_VornCore.config;
        config = json_pack("{s:s,s:s,s:s}", "area", area, "name", name, "rights", rights);
        g_VornCore.config = config;
        g_wAlarms_Outlet.notify = [](const uint8_t* r, const char* t, const char* m) {
            char id[37];
            uuid_ToString(r, id);
            current->notes.push_back({id, t, m});
            return 0;
        };
        g_wAlarms_Outlet.update = [](wAlarms*, const char* u, const char* f) {
            current->updates.push_back({u, f});
            return 0;
        };
        g_wAlarms_Outlet.reply = [](wNetworkChannel*, const TessorPacket* p, const char* t, uint32_t n) {
            current->replies.push_back({p->m_MessageType, p->m_Method ? p->m_Method : "", std::string(t, n)});
            return 0;
        };
        g_wAlarms_Outlet.relay = [] {
            current->relayCalls++;
            return current->relay;
        };
        g_wAlarms_Outlet.device = [] { return current->device; };
    }
    ~AlarmOutlet()
    {
        wAlarms_ResetOutlet();
        g_VornCore.config = saved;
        json_decref(config);
        current = nullptr;
    }
    AlarmOutlet(const AlarmOutlet&) = delete;
    AlarmOutlet& operator=(const AlarmOutlet&) = delete;

    std::vector<std::string> Functions() const
    {
        std::vector<std::string> out;
        for (const SentUpdate& u : updates)
            out.push_back(u.function);
        return out;
    }
    // The event of each notification, by the Swedish text its title ends with.
    std::vector<int> Events() const
    {
        std::vector<int> out;
        for (const SentNote& n : notes)
            for (int e = 0; e <= wAlarm_Event_Unblocked; e++) {
                std::string text = wAlarm_Event_String[e];
                if (n.title.size() >= text.size() &&
                    n.title.compare(n.title.size() - text.size(), text.size(), text) == 0) {
                    out.push_back(e);
                    break;
                }
            }
        return out;
    }
    void Clear() { notes.clear(), updates.clear(), replies.clear(); }
};

// A received channel packet as the relay layer hands it to the handler.
struct ChannelPacket {
    std::string method, payload;
    TessorPacket packet{};
    ChannelPacket(uint8_t type, std::string m, std::string p) : method(std::move(m)), payload(std::move(p))
    {
        packet.m_MessageType = type;
        packet.m_Method = method.c_str();
        packet.m_MethodLength = uint8_t(method.size());
        packet.m_Payload = reinterpret_cast<uint8_t*>(payload.data());
        packet.m_PayloadLength = uint32_t(payload.size());
    }
};

}  // namespace vt
