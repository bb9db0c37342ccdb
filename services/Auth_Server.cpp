#include "services/Auth_Server.h"

#include <bsd/stdlib.h>
#include <cstring>

#include "Libs/MD5.h"

uint16_t Auth_Server_IDCheck(const uint8_t id[16])
{
    uint8_t copy[16];
    memcpy(copy, id, 16);
    copy[8] = copy[9] = 0;
    uint16_t seed = uint16_t((id[4] << 8) | (id[5] ^ AUTH_SERVER_ID_CHECK));
    return crc16(seed, copy, 16);
}

void Auth_Server_GenerateID(uint8_t out[16])
{
    arc4random_buf(out, 16);
    out[6] = uint8_t((AUTH_SERVER_ID_KIND << 4) | (out[6] & 0x0f));
    uint16_t check = Auth_Server_IDCheck(out);
    out[8] = uint8_t(check >> 8);
    out[9] = uint8_t(check);
}

int Auth_Server_ValidateID(const uint8_t id[16])
{
    if (id[6] >> 4 != AUTH_SERVER_ID_KIND)
        return -1;
    uint16_t check = Auth_Server_IDCheck(id);
    return id[8] == uint8_t(check >> 8) && id[9] == uint8_t(check) ? 0 : -2;
}
