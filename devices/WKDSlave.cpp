#include "devices/WKDSlave.h"

#include <cstring>

#include "Libs/Folder.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDatapoints.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"

bool WKDSlave_ValidName(const char* name)
{
    size_t n = name ? strlen(name) : 0;
    return n >= 1 && n <= WKDATAPOINTS_NAME_MAX && name[0] != '.' && !strpbrk(name, "/\\");
}

int WKDSlave_GetWKD(WKDSlave* slave, const char* name, WKDatapoints** out)
{
    *out = nullptr;
    for (LinkedListNode* node = slave->mirrors.head; node; node = node->next) {
        auto* mirror = (WKDatapoints*)node->item;
        if (strcmp(mirror->name.text, name ? name : "") == 0) {
            *out = mirror;
            return 0;
        }
    }
    return -1;
}

int WKDSlave_AddMirror(WKDSlave* slave, const char* name)
{
    if (!WKDSlave_ValidName(name))
        return -1;
    WKDatapoints* mirror = nullptr;
    if (WKDSlave_GetWKD(slave, name, &mirror) == 0)
        return 1;
    if (WKDatapoints_Initialize(slave->channel, 2, slave->folder.text, name, &mirror) != 0)
        return -1;
    if (LinkedList_AddLast(&slave->mirrors, mirror) != 0) {
        WKDatapoints_Dispose(mirror);
        return -1;
    }
    return 0;
}

int WKDSlave_Initialize(wNetworkSubLayer* network, const char* folder, WKDSlave** out)
{
    *out = nullptr;
    auto* slave = (WKDSlave*)WAllocator_Calloc(sizeof(WKDSlave));
    if (!slave)
        return -1;
    slave->network = network;
    LinkedList_Initialize(&slave->mirrors);
    if (wString_Initialize(&slave->folder, 16) != 0 || wString_Set(&slave->folder, folder ? folder : "") != 0) {
        wString_Dispose(&slave->folder);
        WAllocator_Free(slave);
        return -1;
    }
    slave->channel =
        network ? wNetworkSubLayer_Listen(network, WKDSLAVE_CHANNEL, WKDSlave_ChannelConnected, nullptr) : nullptr;
    if (Folder_Create(slave->folder.text) < 0 || (network && !slave->channel)) {
        wString_Dispose(&slave->folder);
        WAllocator_Free(slave);
        return -2;
    }
    if (slave->channel)
        wNetworkChannel_SetUtilizer(slave->channel, WKDSLAVE_UTILIZER, WKDSlave_Handler, slave);
    slave->task = StateMachineWorker_CreateTask(slave, WKDSlave_Work, "WKDSlave", "");
    tinydir_dir dir;
    if (tinydir_open(&dir, slave->folder.text) == 0) {
        for (; dir.has_next; tinydir_next(&dir)) {
            tinydir_file file;
            if (tinydir_readfile(&dir, &file) == 0 && file.is_dir && strcmp(file.name, ".") != 0 &&
                strcmp(file.name, "..") != 0)
                WKDSlave_AddMirror(slave, file.name);
        }
        tinydir_close(&dir);
    }
    *out = slave;
    return 0;
}

void WKDSlave_Dispose(WKDSlave* slave)
{
    if (!slave)
        return;
    while (auto* mirror = (WKDatapoints*)LinkedList_RemoveFirst(&slave->mirrors))
        WKDatapoints_Dispose(mirror);
    LinkedList_Dispose(&slave->mirrors);
    if (slave->channel) {
        wNetworkChannel_ForgetUser(slave->channel, slave);  // a Discover still waiting for its answer
        wNetworkChannel_SetUtilizer(slave->channel, WKDATAPOINTS_NO_UTILIZER, nullptr, nullptr);
    }
    if (slave->task)
        StateMachineWorker_DeleteTask(slave->task);
    wString_Dispose(&slave->folder);
    WAllocator_Free(slave);
}

void WKDSlave_ChannelConnected(wNetworkChannel* channel)
{
    if (channel && channel->user)
        WKDSlave_Discover((WKDSlave*)channel->user);
}

int WKDSlave_Discover(WKDSlave* slave)
{
    static constexpr char kPayload[] = "{\"version\":1}";
    constexpr uint32_t n = sizeof kPayload - 1;
    TessorPacket packet{};
    if (!slave->channel || wNetworkChannel_CreatePacket(slave->channel, &packet, 5, 0, 0, "Discover", 8, n) != 0)
        return -1;
    TessorLayer_AddString(&packet, kPayload, n);
    return wNetworkChannel_SendPacket(slave->channel, &packet, WKDSlave_DiscoverPacketStatus, 20, slave) == 0 ? 0 : -1;
}

int WKDSlave_DiscoverPacketStatus(wNetworkSubLayer*, void* record, int status, void* user)
{
    if (status != WNETWORK_STATUS_ANSWER || !record || !user)
        return 0;
    auto* packet = (TessorPacket*)record;
    json_value* doc = json_extend_parse((const char*)packet->m_Payload, packet->m_PayloadLength, nullptr);
    if (!doc)
        return 0;
    int32_t success = 0;
    const char* name = nullptr;
    int r = json_extend_getIntValueByName(doc, "success", &success);
    if ((r == -2 || (r == 0 && success == 0)) && json_extend_getStringValueByName(doc, "name", &name) == 0)
        WKDSlave_AddMirror((WKDSlave*)user, name);
    json_extend_free(doc);
    return 0;
}

int WKDSlave_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    auto* slave = channel ? (WKDSlave*)channel->user : nullptr;
    if (!slave)
        return 0;
    for (LinkedListNode* node = slave->mirrors.head; node; node = node->next)
        WKDatapoints_ReadPacket((WKDatapoints*)node->item, channel, packet);
    return slave->mirrors.count;
}

void WKDSlave_Handler(wNetworkChannel* channel, TessorPacket* packet) { WKDSlave_PacketReceived(channel, packet); }

int WKDSlave_SearchDatapoint(WKDSlave* slave, const char* pattern, wString* out)
{
    uint8_t first = 1;
    int count = 0;
    for (LinkedListNode* node = slave->mirrors.head; node; node = node->next)
        count += WKDatapoints_SearchDatapoint((WKDatapoints*)node->item, pattern, out, &first);
    return count;
}

int WKDSlave_GetDatapointCount(WKDSlave* slave)
{
    int count = 0;
    for (LinkedListNode* node = slave->mirrors.head; node; node = node->next)
        count += ((WKDatapoints*)node->item)->datapoints.count;
    return count;
}

void WKDSlave_Work(StateMachineTask*, uint64_t) {}
