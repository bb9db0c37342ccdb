#pragma once
// The hook records that join the vOdu layers a test builds by hand: the
// network header above a stream link, and a transport above the network.
#include "Libs/ComMessage.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"
#include "com/vOduTransport.h"

namespace vt {

inline void JoinLink(DataLink& link, vOduNetwork& net)
{
    ComMessage_FuncOut_Set(&link.funcOut, &net, vOduNetwork_NextMessage, vOduNetwork_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&net.funcIn, &link, DataLink_GetMaxSize);
}

inline void JoinTransport(vOduNetwork& net, vOduTransport& t)
{
    ComMessage_FuncOut_Set(&net.m_FuncOut, &t, vOduTransport_NextMessage, vOduTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&t.funcIn, &net, vOduNetwork_GetMaxSize);
}

}  // namespace vt
