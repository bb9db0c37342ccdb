// ModbusDaemon: one Modbus bus (RTU or TCP, master or slave) over libmodbus,
// started by the controller with one of the command lines of
// devices/ModbusProtocol.h and driven through one Unix-domain stream socket of
// the frames defined there, the one header the two programs share. It listens
// on the socket path given last, takes one connection, runs a single poll loop
// and exits when that connection closes.
//
// Master: polls every subscription at its interval, one request at a time,
// answers VALUE after each good poll and ERROR (libmodbus's errno; 110 when the
// slave did not answer) on failure, with STATUS offline unless the slave
// answered with an exception; writes with functions 5, 6, 15 and 16. Slave:
// serves the four-table map, applies SET_REGISTER and reports a master's writes
// as EXTERNAL_WRITE with the table's function. Trouble with the bus is said on
// standard output, which is the controller's console.
#include <modbus/modbus.h>

#include "devices/ModbusProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

// The controller decodes ERROR codes by these numbers; they are the library's errno values.
static_assert(MODBUS_ENOBASE == ModbusProtocol_EXCEPTION_BASE);
static_assert(EMBXILFUN == ModbusProtocol_EXCEPTION_BASE + 1 && EMBXGPATH == ModbusProtocol_GATEWAY_PATH &&
              EMBXGTAR == ModbusProtocol_GATEWAY_TARGET);
static_assert(ETIMEDOUT == ModbusProtocol_NO_ANSWER);
// The longest VALUE (a poll's most words) fits what the controller takes.
static_assert(sizeof(ModbusProtocol_Head) +
                  ModbusProtocol_Length<ModbusProtocol_Registers>(MODBUS_MAX_READ_REGISTERS) <=
              ModbusProtocol_FRAME_MAX);

namespace {

int g_control = -1;         // the controller's connection
std::vector<uint8_t> g_in;  // control bytes not yet handled
modbus_t* g_ctx = nullptr;  // freed at exit, whichever way the process ends
modbus_mapping_t* g_map = nullptr;

void Cleanup()
{
    if (g_map)
        modbus_mapping_free(g_map);
    if (g_ctx) {
        modbus_close(g_ctx);
        modbus_free(g_ctx);
    }
    g_map = nullptr;
    g_ctx = nullptr;
}

uint64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void Die(const char* what)
{
    fprintf(stderr, "ModbusDaemon: %s: %s\n", what, strerror(errno));
    exit(1);
}

// Appends a fixed part or a word of a frame.
template <class T>
void Append(std::vector<uint8_t>& out, const T& v)
{
    size_t at = out.size();
    out.resize(at + sizeof v);
    memcpy(out.data() + at, &v, sizeof v);
}

// One frame to the controller; a controller that went away ends the process.
void Send(uint8_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame;
    Append(frame, ModbusProtocol_Head{type, (uint16_t)payload.size()});
    frame.insert(frame.end(), payload.begin(), payload.end());
    for (size_t sent = 0; sent < frame.size();) {
        ssize_t n = send(g_control, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit(0);
        sent += n;
    }
}

// Reads what the controller sent and hands each complete frame to handle; false once it closed.
template <class F>
bool ReadControl(F&& handle)
{
    uint8_t buf[4096];
    ssize_t n = recv(g_control, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    g_in.insert(g_in.end(), buf, buf + n);
    size_t at = 0;
    while (g_in.size() - at >= sizeof(ModbusProtocol_Head)) {
        auto [type, length] = ModbusProtocol_Read<ModbusProtocol_Head>(&g_in[at]);
        size_t whole = sizeof(ModbusProtocol_Head) + length;
        if (g_in.size() - at < whole)
            break;
        handle(type, &g_in[at + sizeof(ModbusProtocol_Head)], length);
        at += whole;
    }
    g_in.erase(g_in.begin(), g_in.begin() + at);
    return true;
}

int Listen(const char* path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        Die("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    unlink(path);
    if (bind(fd, (sockaddr*)&address, sizeof address) != 0 || listen(fd, 1) != 0)
        Die("bind");
    int conn = accept(fd, nullptr, nullptr);
    if (conn < 0)
        Die("accept");
    close(fd);
    unlink(path);
    return conn;
}

// ---- Failure runs ------------------------------------------------------------------

const char* g_name = "";  // the bus, as the controller names it: the device path or "host:port"

// A run of failed requests of the link or of one unit, said when it starts, at
// most once a minute while it lasts (with the count) and when it ends, so a
// dead bus polled 200 times a second costs a line a minute.
struct Run {
    uint32_t failures = 0;    // in this run; 0 while all is well
    uint32_t unreported = 0;  // since the last line
    uint64_t lastLine = 0;    // ms
};

constexpr uint64_t kReportMs = 60000;
constexpr int kLink = -1;  // the run of the link rather than of a unit

const char* What(int unit)
{
    static char text[16];
    snprintf(text, sizeof text, unit == kLink ? "link" : "unit %d", unit);
    return text;
}

void Fail(Run& r, int unit, int code, uint64_t now)
{
    if (r.failures++ == 0) {
        printf("ModbusDaemon(%s): %s failing: %s\n", g_name, What(unit), modbus_strerror(code));
        r.lastLine = now;
        return;
    }
    r.unreported++;
    if (now - r.lastLine >= kReportMs) {
        printf("ModbusDaemon(%s): %s still failing: %u failed requests in %llu s (%s)\n", g_name, What(unit),
               r.unreported, (unsigned long long)((now - r.lastLine) / 1000), modbus_strerror(code));
        r.unreported = 0;
        r.lastLine = now;
    }
}

void Recover(Run& r, int unit)
{
    if (r.failures)
        printf("ModbusDaemon(%s): %s recovered after %u failed request%s\n", g_name, What(unit), r.failures,
               r.failures == 1 ? "" : "s");
    r = {};
}

// ---- Master ----------------------------------------------------------------------
//
// One request at a time, always the one due first among the units that may be
// asked now; the controller's socket is read before every request and its
// writes go out before the next poll. After a failure the bus is put back in
// step before anything else goes out: over TCP the connection is closed (a late
// answer would otherwise pair with the next request) and opened again for the
// next request; on a serial line what is still arriving is read away until the
// line is quiet. A unit on a serial line that does not answer is asked again
// only after a wait that doubles from 1 s to 10 s, so the live units keep
// their intervals; over TCP a time-out only reconnects, so a stalled slave is
// polled again as soon as it answers. A link that cannot be opened waits the
// same way before the next try.

constexpr uint32_t kResponseUs = 500000;
constexpr uint64_t kBackoffFirstMs = 1000, kBackoffMaxMs = 10000;
constexpr uint64_t kDrainGapUs = 20000;    // what still arrives after a failure comes within this (USB adapters batch)
constexpr uint64_t kDrainMaxUs = 1000000;  // a line that never goes quiet is given up on after this

uint64_t NowUs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

uint64_t Doubled(uint64_t backoff) { return backoff ? std::min(backoff * 2, kBackoffMaxMs) : kBackoffFirstMs; }

struct Subscription {
    uint8_t slave, function;
    uint16_t address, count;
    uint32_t interval;
    uint64_t due;
};

struct Unit {
    int online = -1;       // the last STATUS sent: -1 none yet, 0 offline, 1 online
    uint64_t until = 0;    // serial line: not asked before this (ms) after it did not answer
    uint64_t backoff = 0;  // ms of the last wait; 0 while it answers
    Run run;               // its failed requests (time-outs, garbled answers)
};

struct Master {
    modbus_t* ctx;
    bool tcp;
    bool connected = false;
    uint64_t until = 0, backoff = 0;  // the link: no try to open it before until (ms)
    Run link;                         // failures to open it or to move bytes on it
    uint64_t silenceUs = 0;           // serial: the quiet a frame needs before it (3.5 characters)
    uint64_t quietSince = 0;          // serial: end of the last exchange (µs)
    std::vector<Subscription> subs;
    std::deque<std::vector<uint8_t>> writes;  // WRITE payloads from the controller, oldest first
    Unit units[256];
};

void Status(Master& m, uint8_t slave, int state)
{
    if (m.units[slave].online == state)
        return;
    m.units[slave].online = state;
    std::vector<uint8_t> p;
    Append(p, ModbusProtocol_Status{slave, (uint8_t)state});
    Send(ModbusProtocol_STATUS, p);
}

// What a failed request says about the unit and the link.
enum class Outcome { Refused, Silent, Garbled, Lost };

Outcome Classify(int code)
{
    if (code >= EMBXGPATH && code <= EMBXGTAR)
        return Outcome::Silent;  // a gateway's answer that the unit behind it did not answer
    if (ModbusProtocol_Refused(code))
        return Outcome::Refused;  // an exception: the unit answered
    if (code == ETIMEDOUT)
        return Outcome::Silent;
    if (code > EMBXGTAR && code <= EMBBADSLAVE)
        return Outcome::Garbled;
    return Outcome::Lost;
}

// Reads away what is still on the serial line (a late answer, noise) until it
// has been quiet for a while, then counts the quiet from now.
void Resync(Master& m)
{
    modbus_flush(m.ctx);
    int fd = modbus_get_socket(m.ctx);
    uint8_t junk[256];
    for (uint64_t end = NowUs() + kDrainMaxUs; fd >= 0 && NowUs() < end;) {
        pollfd p{fd, POLLIN, 0};
        timespec gap{0, (long)(std::max(kDrainGapUs, m.silenceUs) * 1000)};  // under a second: silenceUs is bounded
        if (ppoll(&p, 1, &gap, nullptr) != 1 || read(fd, junk, sizeof junk) <= 0)
            break;
    }
    m.quietSince = NowUs();
}

void Answered(Master& m, uint8_t slave)
{
    Unit& u = m.units[slave];
    Status(m, slave, 1);
    u.until = 0;
    u.backoff = 0;
    Recover(m.link, kLink);
    Recover(u.run, slave);
}

void SendError(uint8_t slave, uint8_t function, uint16_t address, int32_t code)
{
    std::vector<uint8_t> p;
    Append(p, ModbusProtocol_Error{slave, function, address, code});
    Send(ModbusProtocol_ERROR, p);
}

void Failed(Master& m, uint8_t slave, uint8_t function, uint16_t address, int code, uint64_t now)
{
    SendError(slave, function, address, code);
    Outcome outcome = Classify(code);
    if (outcome == Outcome::Refused) {
        Answered(m, slave);  // the error is that register's alone
        return;
    }
    Status(m, slave, 0);
    if (outcome == Outcome::Lost) {  // the link itself: opened again for the next request
        modbus_close(m.ctx);
        m.connected = false;
        Fail(m.link, kLink, code, now);
        return;
    }
    Unit& u = m.units[slave];
    Fail(u.run, slave, code, now);
    if (m.tcp) {  // a late answer must not pair with the next request
        modbus_close(m.ctx);
        m.connected = false;
        return;
    }
    Resync(m);
    if (outcome == Outcome::Silent) {
        u.backoff = Doubled(u.backoff);
        u.until = now + u.backoff;
    }
}

// Opens the link when it is closed: false (errno set) when it cannot be, and
// the next try waits.
bool Connect(Master& m, uint64_t now)
{
    if (m.connected)
        return true;
    if (now < m.until) {
        errno = ENOTCONN;
        return false;
    }
    if (modbus_connect(m.ctx) == 0) {
        m.connected = true;
        m.backoff = 0;
        m.quietSince = NowUs();
        return true;
    }
    int code = errno;
    m.backoff = Doubled(m.backoff);
    m.until = now + m.backoff;
    for (int slave = 0; slave < 256; slave++)
        if (m.units[slave].online == 1)
            Status(m, (uint8_t)slave, 0);
    errno = code;
    return false;
}

// One request to a unit: the result of call, errno as it left it.
template <class F>
int Request(Master& m, uint8_t slave, uint64_t now, F&& call)
{
    if (!Connect(m, now))
        return -1;
    if (!m.tcp) {
        uint64_t quiet = m.quietSince + m.silenceUs, at = NowUs();
        if (at < quiet)
            usleep((useconds_t)(quiet - at));
    }
    modbus_set_slave(m.ctx, slave);
    int rc = call();
    int code = errno;
    m.quietSince = NowUs();
    errno = code;
    return rc;
}

void Poll(Master& m, const Subscription& s, uint64_t now)
{
    if (s.function < ModbusProtocol_FC_COILS || s.function > ModbusProtocol_FC_INPUT_REGISTERS) {
        SendError(s.slave, s.function, s.address, EINVAL);  // not a read function: nothing goes out
        return;
    }
    uint16_t words[MODBUS_MAX_READ_REGISTERS];
    uint8_t bits[MODBUS_MAX_READ_REGISTERS];
    int count = s.count > MODBUS_MAX_READ_REGISTERS ? MODBUS_MAX_READ_REGISTERS : s.count;
    int rc = Request(m, s.slave, now, [&] {
        switch (s.function) {
        case ModbusProtocol_FC_COILS: return modbus_read_bits(m.ctx, s.address, count, bits);
        case ModbusProtocol_FC_DISCRETE_INPUTS: return modbus_read_input_bits(m.ctx, s.address, count, bits);
        case ModbusProtocol_FC_HOLDING_REGISTERS: return modbus_read_registers(m.ctx, s.address, count, words);
        default: return modbus_read_input_registers(m.ctx, s.address, count, words);
        }
    });
    if (rc < 0) {
        Failed(m, s.slave, s.function, s.address, errno, now);
        return;
    }
    std::vector<uint8_t> p;
    Append(p, ModbusProtocol_Registers{s.slave, s.function, s.address, (uint16_t)rc});
    for (int i = 0; i < rc; i++)
        Append(p, s.function <= ModbusProtocol_FC_DISCRETE_INPUTS ? (uint16_t)bits[i] : words[i]);
    Send(ModbusProtocol_VALUE, p);
    Answered(m, s.slave);
}

void Write(Master& m, const std::vector<uint8_t>& frame, uint64_t now)
{
    auto head = ModbusProtocol_Read<ModbusProtocol_Registers>(frame.data());
    uint8_t slave = head.slave, function = head.function;
    uint16_t address = head.address, n = head.count;
    std::vector<uint16_t> words(n);
    std::vector<uint8_t> bits(n);
    for (int i = 0; i < n; i++) {
        words[i] = ModbusProtocol_Word<ModbusProtocol_Registers>(frame.data(), i);
        bits[i] = words[i] != 0;
    }
    bool coil = function == ModbusProtocol_FC_WRITE_COIL || function == ModbusProtocol_FC_WRITE_COILS;
    int rc = Request(m, slave, now, [&] {
        if (coil)
            return n == 1 ? modbus_write_bit(m.ctx, address, bits[0])
                          : modbus_write_bits(m.ctx, address, n, bits.data());
        return n == 1 ? modbus_write_register(m.ctx, address, words[0])
                      : modbus_write_registers(m.ctx, address, n, words.data());
    });
    if (rc < 0)
        Failed(m, slave, function, address, errno, now);
    else
        Answered(m, slave);
}

// A WRITE is kept for its turn when it can be written; else it is answered
// with an ERROR at once (only the write functions are written).
void QueueWrite(Master& m, const uint8_t* p, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_Registers))
        return;
    auto [slave, function, address, n] = ModbusProtocol_Read<ModbusProtocol_Registers>(p);
    bool writable = function == ModbusProtocol_FC_WRITE_COIL || function == ModbusProtocol_FC_WRITE_REGISTER ||
                    function == ModbusProtocol_FC_WRITE_COILS || function == ModbusProtocol_FC_WRITE_REGISTERS;
    uint32_t whole = ModbusProtocol_Length<ModbusProtocol_Registers>(n);
    if (!writable || n == 0 || n > MODBUS_MAX_WRITE_REGISTERS || length < whole) {
        SendError(slave, function, address, EINVAL);
        return;
    }
    m.writes.emplace_back(p, p + whole);
}

void Subscribe(Master& m, uint8_t type, const uint8_t* p, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_Registers))
        return;
    auto r = ModbusProtocol_Read<ModbusProtocol_Registers>(p);
    Subscription s{r.slave, r.function, r.address, r.count, 1000, 0};
    if (type == ModbusProtocol_SUBSCRIBE && length >= sizeof(ModbusProtocol_Subscribe))
        s.interval = ModbusProtocol_Read<ModbusProtocol_Subscribe>(p).interval;
    for (size_t i = 0; i < m.subs.size(); i++)
        if (m.subs[i].slave == s.slave && m.subs[i].function == s.function && m.subs[i].address == s.address) {
            m.subs.erase(m.subs.begin() + i);
            break;
        }
    if (type == ModbusProtocol_SUBSCRIBE) {
        if (s.count == 0)
            s.count = 1;
        if (s.interval == 0)
            s.interval = 1000;
        s.due = NowMs();
        m.subs.push_back(s);
    }
}

// The subscription to poll next and when: the one due first whose unit and
// link may be asked then; NULL without subscriptions.
Subscription* Next(Master& m, uint64_t& when)
{
    Subscription* next = nullptr;
    when = UINT64_MAX;
    for (Subscription& s : m.subs) {
        uint64_t at = std::max({s.due, m.units[s.slave].until, m.connected ? 0 : m.until});
        if (at < when) {
            when = at;
            next = &s;
        }
    }
    return next;
}

int RunMaster(modbus_t* ctx, bool tcp, int baud, int bitsPerChar)
{
    auto m = std::make_unique<Master>();
    m->ctx = ctx;
    m->tcp = tcp;
    // 3.5 characters between frames; a fixed 1750 µs above 19200 baud.
    m->silenceUs = tcp                         ? 0
                   : baud > 19200 || baud <= 0 ? 1750
                                               : std::min<uint64_t>(3500000ull * bitsPerChar / baud, 500000);
    modbus_set_response_timeout(ctx, 0, kResponseUs);
    auto handle = [&](uint8_t type, const uint8_t* payload, uint16_t length) {
        if (type == ModbusProtocol_SUBSCRIBE || type == ModbusProtocol_UNSUBSCRIBE)
            Subscribe(*m, type, payload, length);
        else if (type == ModbusProtocol_WRITE)
            QueueWrite(*m, payload, length);
    };
    for (;;) {
        uint64_t now = NowMs(), when = 0;
        Subscription* next = Next(*m, when);
        if (m->writes.empty() && (!next || when > now)) {
            pollfd p{g_control, POLLIN, 0};
            poll(&p, 1, next ? (int)std::min<uint64_t>(when - now, 1000) : 1000);
        }
        if (!ReadControl(handle))
            return 0;
        now = NowMs();
        if (!m->writes.empty()) {
            std::vector<uint8_t> frame = std::move(m->writes.front());
            m->writes.pop_front();
            Write(*m, frame, now);
            continue;
        }
        next = Next(*m, when);
        if (!next || when > now)
            continue;
        next->due = next->due + next->interval > now ? next->due + next->interval : now + next->interval;
        Poll(*m, Subscription(*next), now);
    }
}

// ---- Slave -------------------------------------------------------------------------

struct Client {
    int fd;
    uint8_t in[MODBUS_TCP_MAX_ADU_LENGTH];  // a request that has not arrived whole yet
    size_t count = 0;
};

struct Slave {
    modbus_t* ctx;
    modbus_mapping_t* map;
    bool tcp;
    int connected = -1;
    uint64_t lastRequest = 0;
};

void SlaveStatus(Slave& s, int connected)
{
    if (s.connected == connected)
        return;
    s.connected = connected;
    std::vector<uint8_t> p;
    Append(p, ModbusProtocol_Status{ModbusProtocol_SLAVE_LINK, (uint8_t)connected});
    Send(ModbusProtocol_STATUS, p);
}

void SetRegister(Slave& s, const uint8_t* p, uint16_t length)
{
    if (length < sizeof(ModbusProtocol_MapRegisters))
        return;
    auto [function, address, n] = ModbusProtocol_Read<ModbusProtocol_MapRegisters>(p);
    if (length < ModbusProtocol_Length<ModbusProtocol_MapRegisters>(n))
        return;
    for (int i = 0; i < n; i++) {
        unsigned a = address + i;
        uint16_t w = ModbusProtocol_Word<ModbusProtocol_MapRegisters>(p, i);
        switch (function) {
        case ModbusProtocol_FC_COILS:
            if (a < (unsigned)s.map->nb_bits)
                s.map->tab_bits[a] = w != 0;
            break;
        case ModbusProtocol_FC_DISCRETE_INPUTS:
            if (a < (unsigned)s.map->nb_input_bits)
                s.map->tab_input_bits[a] = w != 0;
            break;
        case ModbusProtocol_FC_HOLDING_REGISTERS:
            if (a < (unsigned)s.map->nb_registers)
                s.map->tab_registers[a] = w;
            break;
        case ModbusProtocol_FC_INPUT_REGISTERS:
            if (a < (unsigned)s.map->nb_input_registers)
                s.map->tab_input_registers[a] = w;
            break;
        }
    }
}

// After a master's write has been applied: the written words as the table reads now.
void ReportWrite(Slave& s, const uint8_t* req, int header)
{
    uint8_t function = req[header];
    uint16_t address = (uint16_t)(req[header + 1] << 8 | req[header + 2]);
    bool single = function == ModbusProtocol_FC_WRITE_COIL || function == ModbusProtocol_FC_WRITE_REGISTER;
    uint16_t n = single ? 1 : (uint16_t)(req[header + 3] << 8 | req[header + 4]);
    bool coils = function == ModbusProtocol_FC_WRITE_COIL || function == ModbusProtocol_FC_WRITE_COILS;
    if (!coils && function != ModbusProtocol_FC_WRITE_REGISTER && function != ModbusProtocol_FC_WRITE_REGISTERS)
        return;
    unsigned limit = coils ? s.map->nb_bits : s.map->nb_registers;
    if (address + n > limit)
        return;  // refused with an exception
    std::vector<uint8_t> p;
    Append(p, ModbusProtocol_MapRegisters{coils ? ModbusProtocol_FC_COILS : ModbusProtocol_FC_HOLDING_REGISTERS,
                                          address, n});
    for (int i = 0; i < n; i++)
        Append(p, coils ? (uint16_t)s.map->tab_bits[address + i] : s.map->tab_registers[address + i]);
    Send(ModbusProtocol_EXTERNAL_WRITE, p);
}

// The serial line: one request, read whole by libmodbus (the line has one master).
void ServeLine(Slave& s, int fd)
{
    uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
    modbus_set_socket(s.ctx, fd);
    int rc = modbus_receive(s.ctx, req);
    if (rc <= 0)
        return;  // noise, or addressed to another unit
    s.lastRequest = NowMs();
    if (modbus_reply(s.ctx, req, rc, s.map) >= 0)
        ReportWrite(s, req, modbus_get_header_length(s.ctx));
}

// A TCP master's bytes: each client's request is gathered in its own buffer by
// the length its header gives, so a client sending slowly holds up nobody
// else. False when the client has gone, sent what is not Modbus TCP, or does
// not take its answers.
bool ServeClient(Slave& s, Client& c)
{
    ssize_t n = recv(c.fd, c.in + c.count, sizeof c.in - c.count, MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.count += (size_t)n;
    while (c.count >= 7) {
        size_t length = (size_t)(c.in[4] << 8 | c.in[5]), whole = 6 + length;
        if (c.in[2] || c.in[3] || length < 2 || whole > sizeof c.in)
            return false;
        if (c.count < whole)
            break;
        uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH] = {};  // libmodbus reads fields by the function, never past this
        memcpy(req, c.in, whole);
        memmove(c.in, c.in + whole, c.count - whole);
        c.count -= whole;
        s.lastRequest = NowMs();
        modbus_set_socket(s.ctx, c.fd);
        if (modbus_reply(s.ctx, req, (int)whole, s.map) < 0)
            return false;
        ReportWrite(s, req, modbus_get_header_length(s.ctx));
    }
    return true;
}

int RunSlave(modbus_t* ctx, bool tcp, int listener, modbus_mapping_t* map)
{
    Slave s{ctx, map, tcp};
    SlaveStatus(s, 0);
    std::vector<std::unique_ptr<Client>> clients;  // TCP masters
    int line = tcp ? -1 : modbus_get_socket(ctx);
    for (;;) {
        std::vector<pollfd> fds = {{g_control, POLLIN, 0}, {tcp ? listener : line, POLLIN, 0}};
        for (auto& c : clients)
            fds.push_back({c->fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1000);
        if (!ReadControl([&](uint8_t type, const uint8_t* payload, uint16_t length) {
                if (type == ModbusProtocol_SET_REGISTER)
                    SetRegister(s, payload, length);
            }))
            return 0;
        if (!tcp) {
            if (fds[1].revents & POLLIN)
                ServeLine(s, line);
            SlaveStatus(s, s.lastRequest && NowMs() - s.lastRequest < 10000 ? 1 : 0);
            continue;
        }
        for (size_t i = 2; i < fds.size(); i++) {
            Client& c = *clients[i - 2];
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR) && !ServeClient(s, c)) {
                close(c.fd);
                c.fd = -1;
            }
        }
        clients.erase(std::remove_if(clients.begin(), clients.end(), [](auto& c) { return c->fd < 0; }), clients.end());
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0)
                clients.push_back(std::make_unique<Client>(Client{fd}));
        }
        SlaveStatus(s, clients.empty() ? 0 : 1);
    }
}

int Usage()
{
    fprintf(stderr, "usage: ModbusDaemon --master|--slave [--tcp] ... SOCKET\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);  // its lines join the controller's console as they come
    if (argc < 3)
        return Usage();
    bool master = strcmp(argv[1], ModbusProtocol_ARG_MASTER) == 0;
    if (!master && strcmp(argv[1], ModbusProtocol_ARG_SLAVE) != 0)
        return Usage();
    bool tcp = strcmp(argv[2], ModbusProtocol_ARG_TCP) == 0;
    int want = ModbusProtocol_Argc(!master, tcp);
    if (argc != want)
        return Usage();
    char** a = argv + (tcp ? 3 : 2);
    char name[128];
    snprintf(name, sizeof name, tcp ? "%s:%s" : "%s", a[0], a[1]);
    g_name = name;
    modbus_t* ctx =
        tcp ? modbus_new_tcp_pi(a[0], a[1]) : modbus_new_rtu(a[0], atoi(a[1]), a[2][0], atoi(a[3]), atoi(a[4]));
    if (!ctx)
        Die("modbus_new");
    g_ctx = ctx;
    atexit(Cleanup);
    g_control = Listen(argv[argc - 1]);
    if (master)
        return RunMaster(ctx, tcp, tcp ? 0 : atoi(a[1]), tcp ? 0 : 1 + atoi(a[3]) + (a[2][0] != 'N') + atoi(a[4]));
    char** sizes = a + (tcp ? 2 : 5);
    modbus_mapping_t* map = modbus_mapping_new(atoi(sizes[0]), atoi(sizes[1]), atoi(sizes[2]), atoi(sizes[3]));
    if (!map)
        Die("modbus_mapping_new");
    g_map = map;
    int listener = -1;
    if (tcp) {
        if ((listener = modbus_tcp_pi_listen(ctx, 8)) < 0)
            Die("listen");
    } else {
        modbus_set_slave(ctx, 1);
        if (modbus_connect(ctx) != 0)
            Die("open");
    }
    return RunSlave(ctx, tcp, listener, map);
}
