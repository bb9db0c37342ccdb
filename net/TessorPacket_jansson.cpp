// The packet payload read as a jansson document (its own file: jansson and
// json-parser declare the same names).
#include <jansson.h>

#include "net/TessorPacket.h"

json_t* jansson_parse_packet(const TessorPacket* packet)
{
    json_error_t error;
    return json_loadb(reinterpret_cast<const char*>(packet->m_Payload), packet->m_PayloadLength, JSON_DISABLE_EOF_CHECK,
                      &error);
}
