#pragma once
// What the controller (devices/ModbusDaemon) and its external Modbus
// executable (devices/modbusd) say to each other, written once for both: the
// executable's command line, and the frames on the Unix-domain stream socket
// between them, each a 3-byte head and a payload. Multi-byte fields are in the
// host's byte order (both ends run on one machine) and at any alignment, so
// they are copied, never cast. Plain definitions only: the executable links
// nothing of the controller's.
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- Command line ------------------------------------------------------------------
//
//   --master DEVICE BAUD PARITY DATA STOP SOCKET
//   --master --tcp HOST PORT SOCKET
//   --slave DEVICE BAUD PARITY DATA STOP COILS DISCRETE HOLDING INPUT SOCKET
//   --slave --tcp BIND PORT COILS DISCRETE HOLDING INPUT SOCKET
//
// Numbers in decimal, the parity one character; the socket path always last.
inline constexpr char ModbusProtocol_ARG_MASTER[] = "--master";
inline constexpr char ModbusProtocol_ARG_SLAVE[] = "--slave";
inline constexpr char ModbusProtocol_ARG_TCP[] = "--tcp";

// argc of each command line, argv[0] (the executable's path) included: a slave adds the four map sizes.
constexpr int ModbusProtocol_Argc(bool slave, bool tcp) { return (tcp ? 6 : 8) + (slave ? 4 : 0); }

// ---- Frames ----------------------------------------------------------------------------

enum ModbusProtocol_MessageType : uint8_t {
    ModbusProtocol_SUBSCRIBE = 1,       // controller to master process: ModbusProtocol_Subscribe
    ModbusProtocol_UNSUBSCRIBE = 2,     // controller to master process: ModbusProtocol_Registers, count 1
    ModbusProtocol_WRITE = 3,           // controller to master process: ModbusProtocol_Registers, count words
    ModbusProtocol_VALUE = 4,           // master process to controller: ModbusProtocol_Registers, count words
    ModbusProtocol_ERROR = 5,           // master process to controller: ModbusProtocol_Error
    ModbusProtocol_STATUS = 6,          // either process to controller: ModbusProtocol_Status
    ModbusProtocol_SET_REGISTER = 7,    // controller to slave process: ModbusProtocol_MapRegisters, count words
    ModbusProtocol_EXTERNAL_WRITE = 8,  // slave process to controller: ModbusProtocol_MapRegisters, count words
};

struct __attribute__((packed)) ModbusProtocol_Head {
    uint8_t type;     // ModbusProtocol_MessageType
    uint16_t length;  // payload bytes
};

struct __attribute__((packed)) ModbusProtocol_Subscribe {
    uint8_t slave;     // unit id
    uint8_t function;  // the table polled, 1 to 4
    uint16_t address;
    uint16_t count;     // always 1 from the controller
    uint32_t interval;  // poll interval, ms
};

// A slave's registers: UNSUBSCRIBE whole; WRITE and VALUE followed by count 16-bit words.
struct __attribute__((packed)) ModbusProtocol_Registers {
    uint8_t slave;
    uint8_t function;
    uint16_t address;  // of the first word
    uint16_t count;
};

struct __attribute__((packed)) ModbusProtocol_Error {
    uint8_t slave;
    uint8_t function;
    uint16_t address;
    int32_t code;  // ModbusProtocol_NO_ANSWER, ModbusProtocol_EXCEPTION_BASE + exception, or another errno
};

struct __attribute__((packed)) ModbusProtocol_Status {
    uint8_t unit;   // master process: the slave id; slave process: ModbusProtocol_SLAVE_LINK
    uint8_t state;  // ModbusProtocol_ONLINE: the slave answers / an external master is connected; anything else: not
};

// A served map's registers: SET_REGISTER and EXTERNAL_WRITE, followed by count 16-bit words.
struct __attribute__((packed)) ModbusProtocol_MapRegisters {
    uint8_t function;  // the table, 1 to 4
    uint16_t address;  // of the first word
    uint16_t count;
};

static_assert(sizeof(ModbusProtocol_Head) == 3 && offsetof(ModbusProtocol_Head, length) == 1);
static_assert(sizeof(ModbusProtocol_Subscribe) == 10 && offsetof(ModbusProtocol_Subscribe, function) == 1 &&
              offsetof(ModbusProtocol_Subscribe, address) == 2 && offsetof(ModbusProtocol_Subscribe, count) == 4 &&
              offsetof(ModbusProtocol_Subscribe, interval) == 6);
static_assert(sizeof(ModbusProtocol_Registers) == 6 && offsetof(ModbusProtocol_Registers, function) == 1 &&
              offsetof(ModbusProtocol_Registers, address) == 2 && offsetof(ModbusProtocol_Registers, count) == 4);
static_assert(sizeof(ModbusProtocol_Error) == 8 && offsetof(ModbusProtocol_Error, function) == 1 &&
              offsetof(ModbusProtocol_Error, address) == 2 && offsetof(ModbusProtocol_Error, code) == 4);
static_assert(sizeof(ModbusProtocol_Status) == 2 && offsetof(ModbusProtocol_Status, state) == 1);
static_assert(sizeof(ModbusProtocol_MapRegisters) == 5 && offsetof(ModbusProtocol_MapRegisters, address) == 1 &&
              offsetof(ModbusProtocol_MapRegisters, count) == 3);

// The longest frame the controller takes, head included; a longer one is dropped whole.
constexpr int ModbusProtocol_FRAME_MAX = 4096;

// Payload length of a fixed part T followed by n words.
template <class T>
constexpr uint32_t ModbusProtocol_Length(uint32_t n)
{
    return sizeof(T) + 2u * n;
}

// A fixed part or a field from the bytes of a frame; the caller has checked the length.
template <class T>
inline T ModbusProtocol_Read(const uint8_t* bytes)
{
    T v;
    memcpy(&v, bytes, sizeof v);
    return v;
}

// Copies a fixed part or a field into a frame: the byte after it.
template <class T>
inline uint8_t* ModbusProtocol_Put(uint8_t* out, const T& v)
{
    memcpy(out, &v, sizeof v);
    return out + sizeof v;
}

// A 16-bit field of a frame, in host order, from any alignment.
inline uint16_t ModbusProtocol_Get16(const uint8_t* p) { return ModbusProtocol_Read<uint16_t>(p); }

// Word i after the fixed part T of a payload.
template <class T>
inline uint16_t ModbusProtocol_Word(const uint8_t* payload, int i)
{
    return ModbusProtocol_Get16(payload + sizeof(T) + 2 * i);
}

// ---- Codes -----------------------------------------------------------------------------

// Modbus function codes, passed through as configured; every value travels as a word, bits too.
// The four tables, as read:
constexpr uint8_t ModbusProtocol_FC_COILS = 1;
constexpr uint8_t ModbusProtocol_FC_DISCRETE_INPUTS = 2;
constexpr uint8_t ModbusProtocol_FC_HOLDING_REGISTERS = 3;
constexpr uint8_t ModbusProtocol_FC_INPUT_REGISTERS = 4;
// and the writes:
constexpr uint8_t ModbusProtocol_FC_WRITE_COIL = 5;
constexpr uint8_t ModbusProtocol_FC_WRITE_REGISTER = 6;
constexpr uint8_t ModbusProtocol_FC_WRITE_COILS = 15;
constexpr uint8_t ModbusProtocol_FC_WRITE_REGISTERS = 16;

constexpr uint8_t ModbusProtocol_ONLINE = 1;      // STATUS state
constexpr uint8_t ModbusProtocol_SLAVE_LINK = 0;  // STATUS unit of a slave process; another value is ignored

// ERROR codes are errno values as the executable's Modbus library gives them:
constexpr int32_t ModbusProtocol_NO_ANSWER = 110;  // the slave did not answer (ETIMEDOUT on Linux)
// A slave's exception answer: this plus the exception code (1 to 11).
constexpr int32_t ModbusProtocol_EXCEPTION_BASE = 112345678;
// Exceptions 10 and 11 are a gateway's answers that the unit behind it did not answer.
constexpr int32_t ModbusProtocol_GATEWAY_PATH = ModbusProtocol_EXCEPTION_BASE + 10;
constexpr int32_t ModbusProtocol_GATEWAY_TARGET = ModbusProtocol_EXCEPTION_BASE + 11;

// True for an exception the unit itself answered: it refused that request and is online.
constexpr bool ModbusProtocol_Refused(int32_t code)
{
    return code > ModbusProtocol_EXCEPTION_BASE && code < ModbusProtocol_GATEWAY_PATH;
}
