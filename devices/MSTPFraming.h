#pragma once
// MS/TP frame layer of a BACnet node on an RS-485 line: cuts the byte stream
// into frames, checks their header CRC-8 and data CRC-16, and builds and
// writes frames. It keeps the silence timer (last activity) and the event
// count the token-passing master runs on. The owner of the MSTP node supplies
// the line as non-blocking read and write functions; nothing is allocated.
#include <array>
#include <cstdint>

struct MSTP;

constexpr uint16_t MSTPFrame_MAX_DATA = 500;
constexpr uint64_t MSTPFraming_SILENCE_MS = 20;  // a frame interrupted for longer is dropped

// Entry i is the register after processing byte i from a register of 0,
// bit by bit with the reflected polynomial.
template <typename T, T Poly>
constexpr std::array<T, 256> MSTPCRC_Table()
{
    std::array<T, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        T crc = T(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? T((crc >> 1) ^ Poly) : T(crc >> 1);
        table[i] = crc;
    }
    return table;
}
inline constexpr auto g_MSTPCRCTable8 = MSTPCRC_Table<uint8_t, 0x81>();      // header CRC-8, x^8 + x^7 + 1
inline constexpr auto g_MSTPCRCTable16 = MSTPCRC_Table<uint16_t, 0x8408>();  // data CRC-CCITT, x^16 + x^12 + x^5 + 1
static_assert(g_MSTPCRCTable8[1] == 0xFE && g_MSTPCRCTable16[1] == 0x1189);

uint8_t MSTPCRC_Accumulate8(uint8_t byte, uint8_t crc);
uint8_t MSTPCRC_Calculate8(const uint8_t* data, int length);  // the header CRC to send
uint16_t MSTPCRC_Accumulate16(uint8_t byte, uint16_t crc);
uint16_t MSTPCRC_Calculate16(const uint8_t* data, int length);  // ones' complement; sent low byte first

// Frame types of the standard that the master uses.
enum MSTPFrame_Type : int32_t {
    MSTPFrame_Type_Token = 0,
    MSTPFrame_Type_PollForMaster = 1,
    MSTPFrame_Type_ReplyToPollForMaster = 2,
    MSTPFrame_Type_TestRequest = 3,
    MSTPFrame_Type_TestResponse = 4,
    MSTPFrame_Type_DataExpectingReply = 5,
    MSTPFrame_Type_DataNotExpectingReply = 6,
    MSTPFrame_Type_ReplyPostponed = 7,
};

// The frame record handed between node, master and owner.
struct MSTPFrame {
    int32_t type;                      // frame type; 255 for types above 202
    uint8_t source;                    // sender's station
    uint8_t destination;               // 255 is every station
    uint16_t length;                   // data bytes used, 0 to 500
    uint8_t data[MSTPFrame_MAX_DATA];  // payload
};

void MSTPFrame_Init(MSTPFrame* frame, int32_t type, uint8_t source, uint8_t destination);  // length 0, data untouched
void MSTPFrame_SetType(MSTPFrame* frame, int32_t type);
void MSTPFrame_SetSource(MSTPFrame* frame, uint8_t source);
void MSTPFrame_SetDestination(MSTPFrame* frame, uint8_t destination);
void MSTPFrame_SetData(MSTPFrame* frame, const void* data, int length);  // at most 500; none zeroes the area

enum MSTPFraming_Error : int32_t {
    MSTPFraming_Error_None = 0,
    MSTPFraming_Error_Read = 1,
    MSTPFraming_Error_InvalidFrame = 2,
};
inline constexpr const char* MSTPFraming_Error_STR[] = {
    "MSTPFraming_Error_None",
    "MSTPFraming_Error_Read",
    "MSTPFraming_Error_InvalidFrame",
};
static_assert(sizeof(MSTPFraming_Error_STR) / sizeof(MSTPFraming_Error_STR[0]) == 3);

// Where the receiver stands in the frame it is assembling; kept between calls.
enum MSTPFraming_Stage : uint8_t {
    MSTPFraming_Stage_Idle = 0,
    MSTPFraming_Stage_Preamble = 1,
    MSTPFraming_Stage_Header = 2,
    MSTPFraming_Stage_Data = 3,
};

// Received-frame area, laid out like the frame records InitFrame and SetFrame fill.
struct MSTPFraming_Frame {
    uint8_t ready;  // 1 while a received frame waits to be taken
    int32_t type;   // frame type; 255 for types above 202
    uint8_t destination;
    uint8_t source;
    uint16_t length;    // data length, 0 to 500
    uint8_t headerCRC;  // header CRC register
    uint8_t data[MSTPFrame_MAX_DATA];
    uint16_t dataCRC;  // data CRC register
};

typedef int (*MSTPFraming_Read)(void* handle, void* buffer, int count);       // bytes, 0 none waiting, < 0 error
typedef int (*MSTPFraming_Write)(void* handle, const void* data, int count);  // bytes, 0 none now, < 0 error

struct MSTPFraming {
    MSTP* node;               // the owning node
    uint8_t input[512];       // bytes read but not yet parsed
    uint16_t inputPos;        // next unparsed byte
    uint16_t inputCount;      // unparsed bytes from inputPos
    MSTPFraming_Frame frame;  // the frame being received or waiting to be taken
    int32_t error;            // MSTPFraming_Error, reported and cleared during a receive
    int32_t eventCount;       // idle, preamble and header bytes and read errors seen
    uint64_t lastActivity;    // monotonic ms of the last byte read or written
    uint8_t stage;            // MSTPFraming_Stage of the frame in progress
    uint16_t index;           // byte index inside the header or the data (with its CRC)
};

int MSTPFraming_Initialize(MSTP* node, MSTPFraming* framing);  // 0
// One step over the bytes waiting: 0 no frame (yet), 1 a frame is ready,
// 2 a frame is still waiting to be taken (nothing read), 3 read error.
int MSTPFraming_Receive(MSTPFraming* framing, MSTPFraming_Read read, void* handle);
// 0 sent, 1 not sent (length over 500, write error, no progress for over 20 ms)
int MSTPFraming_Transmit(MSTPFraming* framing, MSTPFraming_Write write, void* handle, int32_t type, uint8_t destination,
                         uint8_t source, uint16_t length, const uint8_t* data);
void MSTPFraming_InitFrame(MSTPFraming* framing, MSTPFraming_Frame* frame);  // type 255, own address both ways
// 0, -1 length over 500
int MSTPFraming_SetFrame(MSTPFraming* framing, MSTPFraming_Frame* frame, int32_t type, uint8_t destination,
                         const uint8_t* data, uint16_t length);
void MSTPFraming_Dispose(MSTPFraming* framing);
