// The packet payload read by the lightweight JSON parser.
#include "Libs/Console.h"
#include "Libs/JSON/json_extend.h"
#include "net/TessorPacket.h"

json_value* json_parse_packet(const TessorPacket* packet)
{
    char error[json_error_max] = "";
    json_value* tree =
        json_extend_parse(reinterpret_cast<const char*>(packet->m_Payload), packet->m_PayloadLength, error);
    if (!tree)
        wrintf("Tessor JSON error: %s\r\n", error);
    return tree;
}
