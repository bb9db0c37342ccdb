#include "devices/MSTP.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"

namespace {

constexpr ComMessage_ProtoType kProto = ComMessage_ProtoType_MSTP;

uint8_t Next(const MSTPMaster* m, uint8_t station) { return uint8_t((station + 1) % (m->maxMaster + 1)); }

uint64_t Silence(const MSTPMaster* m, uint64_t now)
{
    return now > m->framing->lastActivity ? now - m->framing->lastActivity : 0;
}

void Send(MSTPMaster* m, int32_t type, uint8_t destination)
{
    MSTPFrame frame;
    MSTPFrame_Init(&frame, type, m->TS, destination);
    MSTP_SendFrame(m->node, &frame);
}

void SendToken(MSTPMaster* m)
{
    m->framing->eventCount = 0;
    m->retryCount = 0;
    Send(m, MSTPFrame_Type_Token, m->NS);
    m->state = MSTPMaster_State_PassToken;
}

void SendPoll(MSTPMaster* m, uint8_t station)
{
    m->PS = station;
    m->retryCount = 0;
    Send(m, MSTPFrame_Type_PollForMaster, m->PS);
    m->state = MSTPMaster_State_PollForMaster;
}

// A new successor is searched from `station`: the token stays here meanwhile.
void PollForSuccessor(MSTPMaster* m, uint8_t station)
{
    m->NS = m->TS;
    m->tokenCount = 0;
    m->framing->eventCount = 0;
    SendPoll(m, station);
}

void UseTokenAsSole(MSTPMaster* m)
{
    m->frameCount = 0;
    m->state = MSTPMaster_State_UseToken;
}

void Multi(MSTPMaster* m)
{
    if (m->soleMaster)
        wrintf("Multi\r\n");
    m->soleMaster = 0;
}

// Hands a frame for this station to the owner; a reply is sent when asked for.
void Offer(MSTP* node, MSTPFrame* frame, uint8_t from)
{
    MSTPFrame reply;
    MSTPFrame_Init(&reply, MSTPFrame_Type_DataNotExpectingReply, from, frame->source);
    if (MSTP_FrameReceived(node, frame, &reply) == 2)
        MSTP_SendFrame(node, &reply);
}

void Idle(MSTPMaster* m, uint64_t now)
{
    MSTPFrame* frame = MSTP_GetRXFrame(m->node);
    if (frame == nullptr) {
        if (Silence(m, now) > MSTP_Tno_token)
            m->state = MSTPMaster_State_NoToken;
        return;
    }
    if (frame->destination == m->TS && frame->type == MSTPFrame_Type_Token) {
        Multi(m);
        m->frameCount = 0;
        m->state = MSTPMaster_State_UseToken;
    } else if (frame->destination == m->TS && frame->type == MSTPFrame_Type_PollForMaster) {
        Send(m, MSTPFrame_Type_ReplyToPollForMaster, frame->source);
    } else if (frame->destination == m->TS || frame->destination == 255) {
        Offer(m->node, frame, m->TS);
    }
    MSTP_ResetRXFrame(m->node);
}

void UseToken(MSTPMaster* m)
{
    MSTPFrame frame;
    MSTPFrame_Init(&frame, MSTPFrame_Type_DataNotExpectingReply, m->TS, 255);
    const int next = MSTP_NextFrame(m->node, &frame);
    if (next == 1 || next == 2) {
        frame.source = m->TS;
        MSTP_SendFrame(m->node, &frame);
        m->frameCount++;
        m->state = next == 2 ? MSTPMaster_State_WaitForReply : MSTPMaster_State_DoneWithToken;
        return;
    }
    m->frameCount = 1;
    m->state = MSTPMaster_State_DoneWithToken;
}

void NoToken(MSTPMaster* m, uint64_t now)
{
    const uint64_t silence = Silence(m, now);
    const uint64_t slot = MSTP_Tno_token + MSTP_Tslot * m->TS;
    if (silence < slot && m->framing->eventCount > MSTP_Nmin_octets) {
        m->state = MSTPMaster_State_Idle;
    } else if (silence >= slot && silence < slot + MSTP_Tslot) {
        m->NS = m->TS;
        m->tokenCount = 0;
        m->framing->eventCount = 0;
        SendPoll(m, Next(m, m->TS));
    }
}

void DoneWithToken(MSTPMaster* m)
{
    if (m->frameCount <= 0) {
        m->state = MSTPMaster_State_UseToken;
    } else if (m->tokenCount < MSTP_Npoll) {
        m->tokenCount++;
        if (m->soleMaster) {
            m->frameCount = 0;
            m->state = MSTPMaster_State_UseToken;
        } else {
            SendToken(m);
        }
    } else if (Next(m, m->PS) != m->NS) {
        SendPoll(m, Next(m, m->PS));
    } else if (!m->soleMaster) {
        m->PS = m->TS;
        m->tokenCount = 0;
        SendToken(m);
    } else {
        PollForSuccessor(m, Next(m, m->NS));
    }
}

void WaitForReply(MSTPMaster* m, uint64_t now)
{
    if (Silence(m, now) >= MSTP_Treply_timeout) {
        m->frameCount = 1;
        m->state = MSTPMaster_State_DoneWithToken;
        return;
    }
    MSTPFrame* frame = MSTP_GetRXFrame(m->node);
    if (frame == nullptr)
        return;
    if (frame->destination != m->TS) {
        m->state = MSTPMaster_State_Idle;
    } else {
        switch (frame->type) {
        case MSTPFrame_Type_Token:
        case MSTPFrame_Type_PollForMaster:
        case MSTPFrame_Type_ReplyToPollForMaster:
        case MSTPFrame_Type_TestRequest:
        case MSTPFrame_Type_DataExpectingReply: m->state = MSTPMaster_State_Idle; break;
        case MSTPFrame_Type_ReplyPostponed: m->state = MSTPMaster_State_DoneWithToken; break;
        default: {
            MSTPFrame reply = *frame;
            MSTP_FrameReceived(m->node, &reply, nullptr);
            m->state = MSTPMaster_State_DoneWithToken;
        }
        }
    }
    m->framing->frame.ready = 0;
}

void PollForMaster(MSTPMaster* m, uint64_t now)
{
    if (MSTPFrame* frame = MSTP_GetRXFrame(m->node)) {
        if (frame->destination == m->TS && frame->type == MSTPFrame_Type_ReplyToPollForMaster) {
            Multi(m);
            m->NS = frame->source;
            m->PS = m->TS;
            m->tokenCount = 0;
            SendToken(m);
        } else {
            m->state = MSTPMaster_State_Idle;
        }
        m->framing->frame.ready = 0;
        return;
    }
    if (Silence(m, now) <= MSTP_Tusage_timeout)
        return;
    if (m->soleMaster) {
        UseTokenAsSole(m);
    } else if (m->NS != m->TS) {
        SendToken(m);
    } else if (Next(m, m->PS) != m->TS) {
        SendPoll(m, Next(m, m->PS));
    } else {
        m->soleMaster = 1;
        UseTokenAsSole(m);
    }
}

void PassToken(MSTPMaster* m, uint64_t now)
{
    if (Silence(m, now) < MSTP_Tusage_timeout) {
        if (m->framing->eventCount > MSTP_Nmin_octets)
            m->state = MSTPMaster_State_Idle;
    } else if (m->retryCount < MSTP_Nretry_token) {
        m->retryCount++;
        m->framing->eventCount = 0;
        Send(m, MSTPFrame_Type_Token, m->NS);
    } else {
        PollForSuccessor(m, Next(m, m->NS));
    }
}

// A station in the slave range has no master: frames for it or for all still
// reach the owner, and every frame is released so the line never stalls.
void SlaveWork(MSTP* node)
{
    MSTPFrame* frame = MSTP_GetRXFrame(node);
    if (frame == nullptr)
        return;
    const bool control = frame->type == MSTPFrame_Type_Token || frame->type == MSTPFrame_Type_PollForMaster ||
                         frame->type == MSTPFrame_Type_ReplyToPollForMaster;
    if (!control && (frame->destination == node->station || frame->destination == 255))
        Offer(node, frame, node->station);
    MSTP_ResetRXFrame(node);
}

}  // namespace

int MSTP_Initialize(MSTP* node, uint8_t station, uint8_t debug, MSTP_FrameReceivedCallback frameReceived,
                    MSTP_NextFrameCallback nextFrame, void* user)
{
    memset(node, 0, sizeof *node);
    node->station = station;
    node->debug = debug;
    node->frameReceived = frameReceived;
    node->nextFrame = nextFrame;
    node->user = user;
    ComMessage_FuncOut_Clear(&node->funcOut);
    ComMessage_FuncIn_Clear(&node->funcIn);
    node->state = MSTP_State_Idle;
    return 0;
}

void MSTP_Work(MSTP* node, uint64_t now)
{
    switch (node->state) {
    case MSTP_State_Idle: {
        uint8_t address = node->station;
        node->dynamic = {};
        if (node->station == 255) {
            node->dynamic.active = 1;
            address = 0;
        }
        MSTPFraming_Initialize(node, &node->framing);
        node->hasMaster = address < 128 || node->station == 255 || node->debug == 1;
        if (node->hasMaster)
            MSTPMaster_Initialize(&node->master, node, address);
        node->state = MSTP_State_Connect;
        break;
    }
    case MSTP_State_Connect:
        if (node->link.connect) {
            node->link.connect(node->link.handle);
            node->state = MSTP_State_Read;
        }
        break;
    case MSTP_State_Read:
        if (node->link.read) {
            const int result = MSTPFraming_Receive(&node->framing, node->link.read, node->link.handle);
            if (node->debug && result == 1)
                wrintf("%u > %u: %u\r\n", node->framing.frame.source, node->framing.frame.destination,
                       unsigned(node->framing.frame.type));
        }
        node->state = MSTP_State_Write;
        break;
    case MSTP_State_Write:
        if (MSTPFrame* frame = MSTP_GetRXFrame(node))
            MSTP_DynamicWork(node, frame, 1, now);
        if (node->hasMaster)
            MSTPMaster_Work(&node->master, now);
        else
            SlaveWork(node);
        node->state = MSTP_State_Read;
        break;
    case MSTP_State_Restart: node->state = MSTP_State_Idle; break;
    case MSTP_State_Close:
        if (node->link.close)
            node->link.close(node->link.handle);
        node->state = MSTP_State_Closed;
        break;
    default: break;
    }
}

MSTPFrame* MSTP_GetRXFrame(MSTP* node)
{
    const MSTPFraming_Frame& in = node->framing.frame;
    if (!in.ready)
        return nullptr;
    MSTPFrame& out = node->rxFrame;
    MSTPFrame_Init(&out, in.type, in.source, in.destination);
    out.length = in.length;
    memcpy(out.data, in.data, sizeof out.data);
    return &out;
}

void MSTP_ResetRXFrame(MSTP* node)
{
    node->framing.frame.ready = 0;
    MSTPFrame_Init(&node->rxFrame, 255, 0, 0);
    MSTPFrame_SetData(&node->rxFrame, nullptr, 0);
}

int MSTP_FrameReceived(MSTP* node, MSTPFrame* frame, MSTPFrame* reply)
{
    wrintf("MSTP RX(%u) %u > %u\r\n", unsigned(frame->type), frame->source, frame->destination);
    if (node->frameReceived)
        return node->frameReceived(node, frame, reply, node->user);
    if (node->funcOut.received) {
        ComMessage message;
        ComMessage_Clear(&message);
        message.proto = kProto;
        Buffer_Set(&message.buffer, frame->data, MSTPFrame_MAX_DATA);
        Buffer_ForwardWrite(&message.buffer, frame->length);
        node->funcOut.received(node->funcOut.user, &message, 0);
    }
    return 1;
}

int MSTP_NextFrame(MSTP* node, MSTPFrame* frame)
{
    if (node->nextFrame) {
        if (const int result = node->nextFrame(node, frame, node->user)) {
            wrintf("MSTP TX(%u) %u > %u\r\n", unsigned(frame->type), frame->source, frame->destination);
            return result;
        }
    }
    if (node->funcOut.next == nullptr)
        return 0;
    ComMessage message;
    ComMessage_Clear(&message);
    message.proto = kProto;
    Buffer_Set(&message.buffer, frame->data, MSTPFrame_MAX_DATA);
    if (node->funcOut.next(node->funcOut.user, &message, SystemMonotonicMS(nullptr)) != 1)
        return 0;
    frame->length = uint16_t(message.buffer.m_DataSize);
    wrintf("MSTP TX(%u) %u > %u\r\n", unsigned(frame->type), frame->source, frame->destination);
    return 1;
}

int MSTP_SendFrame(MSTP* node, MSTPFrame* frame)
{
    MSTP_DynamicWork(node, frame, 0, SystemMonotonicMS(nullptr));
    if (node->link.write == nullptr)
        return 1;
    return MSTPFraming_Transmit(&node->framing, node->link.write, node->link.handle, frame->type, frame->destination,
                                frame->source, frame->length, frame->data);
}

void MSTP_DynamicWork(MSTP* node, MSTPFrame* frame, uint8_t received, uint64_t now)
{
    auto& d = node->dynamic;
    MSTPMaster* m = &node->master;
    if (!d.active)
        return;
    if (d.confirmed && d.soleAtConfirmation && !m->soleMaster) {
        d.counter = 0;
        d.confirmed = 0;
        wrintf("TS is %s (Not sole master anymore)!\r\n", "Unconfirmed");
    }
    if (m->TS == 0 || (received && frame->source == m->TS)) {
        if (d.confirmed)
            wrintf("TS is %s!\r\n", "Unconfirmed");
        d.counter = 0;
        d.confirmed = 0;
        m->TS = m->TS >= MSTP_Nmax_master ? 1 : uint8_t(m->TS + 1);  // never the slave range or 255
        m->NS = m->PS = m->TS;
        wrintf("TS changed to %u\r\n", m->TS);
        if (d.backoff == 0) {
            const uint16_t delay = getRandomUInt16(100, 1000);
            d.backoff = now + delay;
            wrintf("Backing off: %lums\r\n", (unsigned long)delay);
        }
    }
    if (d.backoff != 0) {
        if (now >= d.backoff)
            d.backoff = 0;
        else if (received)
            node->framing.frame.ready = 0;  // withheld from the master while backing off
        return;
    }
    if (d.counter == 0) {
        d.counter = 1;
        wrintf("Confirming TS to %u\r\n", m->TS);
    } else if ((d.counter == 1 || d.counter == 2) && frame->type == MSTPFrame_Type_PollForMaster &&
               frame->destination == 0) {
        d.counter++;
        node->framing.frame.ready = 0;
    }
    if (d.counter == 3) {
        wrintf("TS is %s to %u (%uX PFMs)\r\n", "Confirmed", m->TS, 2u);
        d.counter = 4;
        d.confirmed = 1;
        d.soleAtConfirmation = m->soleMaster;
    }
}

void MSTP_Dispose(MSTP* node)
{
    if (node->hasMaster)
        MSTPMaster_Dispose(&node->master);
}

int MSTPMaster_Initialize(MSTPMaster* master, MSTP* node, uint8_t station)
{
    memset(master, 0, sizeof *master);
    master->node = node;
    master->framing = &node->framing;
    master->TS = master->NS = master->PS = station;
    master->tokenCount = MSTP_Npoll;
    master->maxMaster = MSTP_Nmax_master;
    master->state = MSTPMaster_State_Idle;
    master->previousState = MSTPMaster_State_None;
    return 0;
}

int MSTPMaster_Work(MSTPMaster* m, uint64_t now)
{
    if (m->state != m->previousState)
        m->previousState = m->state;
    switch (m->state) {
    case MSTPMaster_State_Idle: Idle(m, now); break;
    case MSTPMaster_State_UseToken: UseToken(m); break;
    case MSTPMaster_State_NoToken: NoToken(m, now); break;
    case MSTPMaster_State_DoneWithToken: DoneWithToken(m); break;
    case MSTPMaster_State_WaitForReply: WaitForReply(m, now); break;
    case MSTPMaster_State_PollForMaster: PollForMaster(m, now); break;
    case MSTPMaster_State_PassToken: PassToken(m, now); break;
    default: m->state = MSTPMaster_State_Idle; break;
    }
    return 0;
}

void MSTPMaster_Dispose(MSTPMaster*) {}
