// The channel-97 handler on any packet: the first byte is the packet type,
// the second the method's length, then the method and the payload. Every
// reply must be JSON (the outlet aborts otherwise) and the alarms stay in a
// situation of their table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "AlarmsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    wAlarms* m = alarmsfuzz::Manager();
    size_t n = data[1] < size - 2 ? data[1] : size - 2;
    std::string method((const char*)data + 2, n), payload((const char*)data + 2 + n, size - 2 - n);
    TessorPacket packet{};
    packet.m_MessageType = data[0] & 15;
    packet.m_Method = method.c_str();
    packet.m_MethodLength = uint8_t(method.size());
    packet.m_Payload = (uint8_t*)payload.data();
    packet.m_PayloadLength = uint32_t(payload.size());
    wAlarms_ProcessPacket(m, nullptr, &packet);
    for (LinkedListNode* node = m->alarms.head; node; node = node->next) {
        auto* a = (wAlarm*)node->item;
        if ((a->signed_ && !a->active) || (a->blocked && (a->active || a->signed_)))
            abort();
    }
    return 0;
}
