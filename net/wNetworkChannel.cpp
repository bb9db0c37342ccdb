// Relay channels: listening, the utilizer interface, pending requests and
// the matching of answers.
#include <cstdlib>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/Encryption/Rijndael.h"
#include "Libs/MD5.h"
#include "Libs/UUID.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/wNetwork.h"

TessorLayer* wNetworkChannel_PacketLayer(wNetworkChannel* channel) { return channel->network->layer->packet_layer; }

int wNetworkChannel_Initiate(wNetworkSubLayer* network, uint8_t slot, uint8_t channel_id,
                             wNetworkChannel_Connected connected, wNetworkChannel_Handler handler,
                             wNetworkChannel** out)
{
    auto* c = static_cast<wNetworkChannel*>(WAllocator_Calloc(sizeof(wNetworkChannel)));
    if (!c)
        return -1;
    c->network = network;
    LinkedList_Initialize(&c->pending);
    if (wNetworkSegmentation_InitializePtr(c, &c->segmentation) != 0) {
        WAllocator_Free(c);
        return -1;
    }
    c->slot = slot;
    c->channel_id = channel_id;
    c->first_confirmation = 1;
    c->connected = connected;
    c->handler = handler;
    *out = c;
    return 0;
}

// Takes the entry out of the list and off its queued packet, then frees it.
static void DropEntry(wNetworkChannel* channel, wNetworkPendingPacket* entry)
{
    wLinkMessage* m = entry->message;
    if (m && m->serial == entry->serial && m->user == entry) {
        m->callback = nullptr;
        m->user = nullptr;
    }
    LinkedList_Remove(&channel->pending, entry);
    WAllocator_Free(entry);
}

void wNetworkChannel_ForgetUser(wNetworkChannel* channel, void* user)
{
    for (LinkedListNode* n = channel->pending.head; n;) {
        LinkedListNode* next = n->next;
        auto* e = static_cast<wNetworkPendingPacket*>(n->item);
        if (e->user == user)
            DropEntry(channel, e);
        n = next;
    }
}

void wNetworkChannel_ClearPacketBuffer(wNetworkChannel* channel)
{
    while (auto* e = static_cast<wNetworkPendingPacket*>(LinkedList_GetFirst(&channel->pending)))
        DropEntry(channel, e);
}

int wNetworkChannel_Reset(wNetworkChannel* channel, uint8_t slot, uint8_t channel_id,
                          wNetworkChannel_Connected connected, wNetworkChannel_Handler handler)
{
    channel->slot = slot;
    channel->channel_id = channel_id;
    channel->state = WCHANNEL_LISTEN_DUE;
    channel->first_confirmation = 1;
    WAllocator_Free(channel->key);
    channel->key = nullptr;
    channel->encryption = WCHANNEL_PLAIN;
    channel->reconnected = nullptr;
    channel->connected = connected;
    channel->handler = handler;
    wNetworkChannel_ClearPacketBuffer(channel);
    return 0;
}

wNetworkChannel* wNetworkChannel_SetUtilizer(wNetworkChannel* channel, const char* utilizer_id,
                                             wNetworkChannel_Handler handler, void* user)
{
    memset(channel->utilizer_id, 0, sizeof channel->utilizer_id);
    if (utilizer_id)
        strncpy(channel->utilizer_id, utilizer_id, 36);
    channel->handler = handler;
    channel->user = user;
    return channel;
}

void wNetworkChannel_Work(wNetworkChannel* channel)
{
    uint32_t now = uint32_t(SystemMonotonic());
    // One expired entry at a time: a callback may send, and so change the list.
    for (bool again = true; again;) {
        again = false;
        for (LinkedListNode* n = channel->pending.head; n; n = n->next) {
            auto* e = static_cast<wNetworkPendingPacket*>(n->item);
            if (e->sent + e->timeout < now) {
                wNetworkChannel_Status cb = e->callback;
                void* user = e->user;
                if (cb)
                    cb(channel->network, e, WNETWORK_STATUS_TIMEOUT, user);
                DropEntry(channel, e);
                again = true;
                break;
            }
        }
    }
    wNetworkSegmentation_Work(channel->segmentation);
}

static int CreateFull(wNetworkChannel* channel, TessorPacket* packet, uint16_t id, uint8_t type, uint16_t segments,
                      uint8_t format, uint16_t destination, const char* method, uint8_t method_length,
                      uint32_t payload_length)
{
    uint32_t declared = channel->encryption ? wNetworkChannel_EncryptedLength(payload_length) : payload_length;
    int r = wNetworkSubLayer_CreatePacket(channel->network, packet, id, type, TESSOR_PROT_DATA,
                                          uint8_t(channel->encryption), segments, format, destination,
                                          channel->channel_id, method, method_length, declared);
    packet->m_PlainLength = payload_length;
    return r;
}

int wNetworkChannel_CreatePacket(wNetworkChannel* channel, TessorPacket* packet, uint8_t type, uint8_t format,
                                 uint16_t destination, const char* method, uint8_t method_length,
                                 uint32_t payload_length)
{
    return CreateFull(channel, packet, wNetworkSubLayer_NextPacketID(channel->network), type, 0, format, destination,
                      method, method_length, payload_length);
}

int wNetworkChannel_CreatePacketID(wNetworkChannel* channel, TessorPacket* packet, uint16_t id, uint8_t type,
                                   uint8_t format, uint16_t destination, const char* method, uint8_t method_length,
                                   uint32_t payload_length)
{
    return CreateFull(channel, packet, id, type, 0, format, destination, method, method_length, payload_length);
}

int wNetworkChannel_CreateSegmentPacket(wNetworkChannel* channel, TessorPacket* packet, uint16_t id, uint8_t type,
                                        uint16_t segments, uint8_t format, uint16_t destination, const char* method,
                                        uint8_t method_length, uint32_t payload_length)
{
    return CreateFull(channel, packet, id, type, segments, format, destination, method, method_length, payload_length);
}

int wNetworkChannel_CreateResponse(wNetworkChannel* channel, TessorPacket* packet, const TessorPacket* request,
                                   uint32_t payload_length)
{
    uint32_t declared = channel->encryption ? wNetworkChannel_EncryptedLength(payload_length) : payload_length;
    int r = wNetworkSubLayer_CreateResponse(channel->network, packet, request, declared);
    if (r == 0)
        packet->m_PlainLength = payload_length;
    return r;
}

int wNetworkChannel_CreateJSONPacket(wNetworkChannel* channel, TessorPacket* packet, uint8_t type, uint8_t format,
                                     uint16_t destination, const char* method, const wString* text)
{
    int r = wNetworkChannel_CreatePacket(channel, packet, type, format, destination, method, uint8_t(strlen(method)),
                                         text->length + 1);
    if (r != 0)
        return r;
    if (TessorLayer_AddString(packet, text->text, text->length) != text->length || TessorLayer_AddUInt8(packet, 0) != 1)
        return -1;
    return 0;
}

int wNetworkChannel_ParkPacket(wNetworkChannel* channel, const TessorPacket* received, TessorPacket* packet)
{
    if (wNetworkChannel_CreatePacketID(channel, packet, received->m_PacketID, received->m_MessageType,
                                       received->m_Format, received->m_DestDevice, received->m_Method,
                                       received->m_MethodLength, received->m_PayloadLength) != 0)
        return -1;
    TessorLayer_AddBuffer(packet, received->m_Payload, 0, received->m_PayloadLength);
    packet->m_ReceiveTime = received->m_ReceiveTime;
    packet->m_UserData = received->m_UserData;
    return 0;
}

void wNetworkChannel_CancelPacket(wNetworkChannel* channel, TessorPacket* packet)
{
    TessorLayer_DisposePacket(wNetworkChannel_PacketLayer(channel), packet);
}

void wNetworkChannel_OnMessageStatus(wLinkMessage* message, int status)
{
    auto* e = static_cast<wNetworkPendingPacket*>(message->user);
    if (!e)
        return;
    wNetworkChannel* channel = e->channel;
    if (status == WLINK_STATUS_WRITTEN || status == WLINK_STATUS_FAILED) {
        e->message = nullptr;
        message->user = nullptr;
        message->callback = nullptr;
    }
    if (e->callback)
        e->callback(channel->network, e, status, e->user);
    if ((status == WLINK_STATUS_WRITTEN || status == WLINK_STATUS_FAILED) && !TessorPacket_IsRequest(e->type))
        DropEntry(channel, e);
}

// ---- Encryption -------------------------------------------------------------------

uint32_t wNetworkChannel_EncryptedLength(uint32_t plain_length)
{
    return plain_length ? plain_length / 16 * 16 + 33 : 0;
}

static uint8_t Checksum(const uint8_t* data, uint32_t n)
{
    uint8_t c = 0;
    for (uint32_t i = 0; i < n; i++)
        c = uint8_t((c ^ data[i]) + 1);
    return c;
}

int wNetworkChannel_SetupEncryption(wNetworkChannel* channel, int32_t mode, const char* passphrase, uint32_t length)
{
    if (mode == WCHANNEL_PLAIN) {
        if (channel->encryption)
            wrintf("%s(%u) is not encrypted anymore!\r\n", channel->network->name, channel->channel_id);
        WAllocator_Free(channel->key);
        channel->key = nullptr;
        channel->encryption = WCHANNEL_PLAIN;
        return 0;
    }
    WAllocator_Free(channel->key);
    channel->key = nullptr;
    channel->encryption = WCHANNEL_PLAIN;
    if (mode != WCHANNEL_AES)
        return -2;
    if (!passphrase || !length)
        return 1;
    channel->key = static_cast<uint8_t*>(WAllocator_Alloc(16));
    if (!channel->key)
        return -1;
    MD5_Context md5;
    MD5_Init(&md5);
    MD5_Update(&md5, passphrase, length);
    MD5_Final(channel->key, &md5);
    channel->encryption = WCHANNEL_AES;
    return 0;
}

// The appended plain bytes become IV, checksum and ciphertext in place: 0, -1, -2, -3.
static int Encrypt(wNetworkChannel* channel, TessorPacket* packet)
{
    uint32_t appended = uint32_t(packet->m_Cursor - packet->m_Payload);
    if (appended > packet->m_PlainLength)
        return -3;
    uint8_t* plain = static_cast<uint8_t*>(WAllocator_Alloc(appended ? appended : 1));
    if (!plain)
        return -1;
    memcpy(plain, packet->m_Payload, appended);
    uint8_t seed[8];
    uint64_t number = uint64_t(uint32_t(rand())) + channel->network->packet_counter;
    for (int i = 0; i < 8; i++)
        seed[i] = uint8_t(number >> (56 - 8 * i));
    MD5_Context md5;
    MD5_Init(&md5);
    MD5_Update(&md5, seed, sizeof seed);
    MD5_Final(packet->m_Payload, &md5);  // the IV
    packet->m_Payload[16] = Checksum(plain, appended);
    rijndael_keyInstance key;
    rijndael_cipherInstance cipher;
    int r = rijndael_makeKey(&key, RIJNDAEL_DIR_ENCRYPT, 128, channel->key) == RIJNDAEL_OK &&
                    rijndael_cipherInit(&cipher, RIJNDAEL_MODE_CBC, packet->m_Payload) == RIJNDAEL_OK
                ? rijndael_padEncrypt(&cipher, &key, plain, int(appended), packet->m_Payload + 17)
                : -1;
    WAllocator_Free(plain);
    return r > 0 ? 0 : -2;
}

// The payload of a packet on an encrypting channel back to its plain bytes; false: drop it.
static bool Decrypt(wNetworkChannel* channel, TessorPacket* packet)
{
    uint32_t n = packet->m_PayloadLength;
    if (n < 33 || (n - 17) % 16 != 0)
        return false;
    uint8_t* plain = static_cast<uint8_t*>(WAllocator_Alloc(n - 17));
    if (!plain)
        return false;
    rijndael_keyInstance key;
    rijndael_cipherInstance cipher;
    int r = rijndael_makeKey(&key, RIJNDAEL_DIR_DECRYPT, 128, channel->key) == RIJNDAEL_OK &&
                    rijndael_cipherInit(&cipher, RIJNDAEL_MODE_CBC, packet->m_Payload) == RIJNDAEL_OK
                ? rijndael_padDecrypt(&cipher, &key, packet->m_Payload + 17, int(n - 17), plain)
                : -1;
    bool ok = false;
    if (r <= 0) {
        wrintf("Encryptionerror!\r\n");
    } else if (Checksum(plain, uint32_t(r)) == packet->m_Payload[16]) {
        memcpy(packet->m_Payload, plain, uint32_t(r));
        packet->m_PayloadLength = packet->m_PlainLength = uint32_t(r);
        ok = true;
    }
    WAllocator_Free(plain);
    return ok;
}

int wNetworkChannel_SendPacket(wNetworkChannel* channel, TessorPacket* packet, wNetworkChannel_Status callback,
                               uint8_t timeout, void* user)
{
    if (packet->m_MessageType != TESSOR_TYPE_SEGMENT && packet->m_PlainLength > WNETWORK_SEGMENT_THRESHOLD) {
        int r = wNetworkSegmentation_SendPacket(channel->segmentation, packet, callback, timeout, user);
        wNetworkChannel_CancelPacket(channel, packet);
        return r;
    }
    wNetworkPendingPacket* e = nullptr;
    if (callback) {
        e = static_cast<wNetworkPendingPacket*>(WAllocator_Calloc(sizeof(wNetworkPendingPacket)));
        if (!e || LinkedList_AddLast(&channel->pending, e) != 0) {
            WAllocator_Free(e);
            return -1;
        }
        e->channel = channel;
        e->type = packet->m_MessageType;
        e->packet_id = packet->m_PacketID;
        e->destination = packet->m_DestDevice;
        e->sent = uint32_t(SystemMonotonic());
        e->timeout = timeout;
        e->user = user;
        e->callback = callback;
        e->message = packet->m_LinkMessage;
        e->serial = packet->m_LinkMessage ? packet->m_LinkMessage->serial : 0;
    }
    if (channel->encryption && packet->m_PlainLength) {
        int r = Encrypt(channel, packet);
        if (r != 0)
            return r;
    }
    int r = wNetworkSubLayer_SendPacket(channel->network, packet, e ? wNetworkChannel_OnMessageStatus : nullptr, e);
    if (r != 0 && e)
        e->message = nullptr;  // released unsent: the entry ends by its time-out
    return r;
}

static int ControlPacket(wNetworkChannel* channel, const char* method)
{
    wNetworkSubLayer* n = channel->network;
    TessorLayer* layer = wNetworkChannel_PacketLayer(channel);
    TessorPacket packet;
    if (TessorLayer_CreatePacket(layer, &packet, 1, 0, TESSOR_PROT_CHANNEL, 0, 0, 1, n->name, n->name_length,
                                 channel->channel_id, n->device_id, 0, method, uint8_t(strlen(method)), 0) != 0)
        return 1;
    return TessorLayer_EnqueuePacket(layer, &packet, nullptr, nullptr) == 0 ? 0 : 1;
}

int wNetworkChannel_Register(wNetworkChannel* channel)
{
    if (channel->state != WCHANNEL_LISTEN_DUE)
        return 0;
    if (ControlPacket(channel, "LISTEN") != 0)
        return 1;
    channel->state = WCHANNEL_LISTEN_SENT;
    return 0;
}

int wNetworkChannel_UnRegister(wNetworkChannel* channel)
{
    if (channel->state != WCHANNEL_LISTENING && channel->state != WCHANNEL_UNLISTEN_DUE)
        return 0;
    if (ControlPacket(channel, "UNLISTEN") != 0)
        return 1;
    channel->state = WCHANNEL_UNLISTEN_SENT;
    return 0;
}

void wNetworkChannel_Registered(wNetworkChannel* channel)
{
    channel->state = WCHANNEL_LISTENING;
    if (channel->first_confirmation) {
        channel->first_confirmation = 0;
        if (channel->connected)
            channel->connected(channel);
    } else if (channel->reconnected) {
        channel->reconnected(channel);
    }
}

bool wNetworkChannel_Unregistered(wNetworkChannel* channel)
{
    if (channel->state == WCHANNEL_UNLISTEN_SENT)
        return true;
    channel->state = WCHANNEL_LISTEN_DUE;
    return false;
}

void wNetworkChannel_Unlisten(wNetworkChannel* channel)
{
    channel->state = WCHANNEL_UNLISTEN_DUE;
    channel->network->deadline = 0;
}

void wNetworkChannel_Dispose(wNetworkChannel* channel)
{
    while (auto* e = static_cast<wNetworkPendingPacket*>(LinkedList_GetFirst(&channel->pending))) {
        if (e->callback)
            e->callback(channel->network, e, WNETWORK_STATUS_FAILED, e->user);
        DropEntry(channel, e);
    }
    LinkedList_Dispose(&channel->pending);
    wNetworkSegmentation_DisposePtr(&channel->segmentation);
    WAllocator_Free(channel->key);
    WAllocator_Free(channel);
}

// The answer to a channel "DISCOVER": the utilizer's identifier.
static void AnswerDiscover(wNetworkChannel* channel, TessorPacket* request)
{
    TessorPacket packet;
    if (wNetworkChannel_CreateResponse(channel, &packet, request, 38) != 0)
        return;
    TessorLayer_AddUInt8(&packet, 36);
    TessorLayer_AddBuffer(&packet, channel->utilizer_id, 0, 36);
    TessorLayer_AddUInt8(&packet, 0);
    wNetworkChannel_SendPacket(channel, &packet, nullptr, 0, nullptr);
}

// An answer for a pending request: same id, the request's answer type and,
// for a one-device request, from the device it was sent to. True when taken.
static bool MatchAnswer(wNetworkChannel* channel, TessorPacket* packet)
{
    uint8_t type = packet->m_MessageType;
    for (LinkedListNode* n = channel->pending.head; n; n = n->next) {
        auto* e = static_cast<wNetworkPendingPacket*>(n->item);
        if (e->packet_id != packet->m_PacketID || e->type + 1 != type)
            continue;
        bool broadcast = type == TESSOR_TYPE_NETWORK_ANSWER || type == TESSOR_TYPE_GLOBAL_ANSWER;
        if (!broadcast && e->destination != packet->m_SrcDevice)
            continue;
        packet->m_UserData = e->user;
        int status = type == TESSOR_TYPE_ANSWER ? WNETWORK_STATUS_ANSWER3 : WNETWORK_STATUS_ANSWER;
        int r = e->callback ? e->callback(channel->network, packet, status, e->user) : 1;
        if (!broadcast || r != 0)
            DropEntry(channel, e);
        return true;
    }
    return false;
}

void wNetworkChannel_PacketReceived(wNetworkChannel* channel, TessorPacket* packet)
{
    uint8_t type = packet->m_MessageType;
    if (packet->m_ProtocolMessageType == TESSOR_PROT_CHANNEL) {
        bool discover =
            packet->m_MethodLength <= 8 && memcmp(packet->m_Method, "DISCOVER", packet->m_MethodLength) == 0;
        if (discover && type != TESSOR_TYPE_REQUEST && TessorPacket_IsRequest(type))
            AnswerDiscover(channel, packet);
        return;
    }
    if (type != TESSOR_TYPE_ANSWER) {
        if (packet->m_Encrypted != channel->encryption)
            return;
        if (channel->encryption && packet->m_PayloadLength && !Decrypt(channel, packet))
            return;
    }
    if (wNetworkSegmentation_PacketReceived(channel->segmentation, packet))
        return;
    if (TessorPacket_IsAnswer(type)) {
        MatchAnswer(channel, packet);
        return;
    }
    if (channel->handler)
        channel->handler(channel, packet);
    if (type == TESSOR_TYPE_REQUEST) {
        TessorPacket ack;
        if (wNetworkChannel_CreateResponse(channel, &ack, packet, 0) == 0)
            wNetworkChannel_SendPacket(channel, &ack, nullptr, 0, nullptr);
    }
}
