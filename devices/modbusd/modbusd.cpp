// ModbusDaemon: one Modbus bus (RTU or TCP, master or slave) over libmodbus,
// driven by the controller through one Unix-domain stream socket of 3-byte-head
// frames in host byte order. It listens on the socket path given last, takes
// one connection, runs a single poll loop and exits when that connection closes.
//
//   --master DEVICE BAUD PARITY DATA STOP SOCKET
//   --master --tcp HOST PORT SOCKET
//   --slave DEVICE BAUD PARITY DATA STOP COILS DISCRETE HOLDING INPUT SOCKET
//   --slave --tcp BIND PORT COILS DISCRETE HOLDING INPUT SOCKET
//
// Master: polls every subscription at its interval, one request at a time,
// answers VALUE after each good poll and ERROR (libmodbus's errno; 110 when the
// slave did not answer) on failure, with STATUS offline unless the slave
// answered with an exception; writes with functions 5, 6, 15 and 16. Slave:
// serves the four-table map, applies SET_REGISTER and reports a master's writes
// as EXTERNAL_WRITE with the table's function. Trouble with the bus is said on
// standard output, which is the controller's console.
#include <modbus/modbus.h>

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

namespace {

enum : uint8_t { SUBSCRIBE = 1, UNSUBSCRIBE = 2, WRITE = 3, VALUE = 4, ERROR = 5, STATUS = 6, SET_REGISTER = 7, EXTERNAL_WRITE = 8 };

int g_control = -1;                 // the controller's connection
std::vector<uint8_t> g_in;          // control bytes not yet handled
modbus_t* g_ctx = nullptr;          // freed at exit, whichever way the process ends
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

// One frame to the controller; a controller that went away ends the process.
void Send(uint8_t type, const std::vector<uint8_t>& payload)
{
    uint8_t head[3] = {type};
    uint16_t length = (uint16_t)payload.size();
    memcpy(head + 1, &length, 2);
    std::vector<uint8_t> frame(head, head + 3);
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

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    uint8_t b[2];
    memcpy(b, &v, 2);
    out.insert(out.end(), b, b + 2);
}

uint16_t Get16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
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
    while (g_in.size() - at >= 3) {
        uint16_t length = Get16(&g_in[at + 1]);
        if (g_in.size() - at < 3u + length)
            break;
        handle(g_in[at], &g_in[at + 3], length);
        at += 3u + length;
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
    uint32_t failures = 0;     // in this run; 0 while all is well
    uint32_t unreported = 0;   // since the last line
    uint64_t lastLine = 0;     // ms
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
        printf("ModbusDaemon(%s): %s still failing: %u failed requests in %llu s (%s)\n", g_name, What(unit), r.unreported,
               (unsigned long long)((now - r.lastLine) / 1000), modbus_strerror(code));
        r.unreported = 0;
        r.lastLine = now;
    }
}

void Recover(Run& r, int unit)
{
    if (r.failures)
        printf("ModbusDaemon(%s): %s recovered after %u failed request%s\n", g_name, What(unit), r.failures, r.failures == 1 ? "" : "s");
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
constexpr uint64_t kDrainGapUs = 20000;     // what still arrives after a failure comes within this (USB adapters batch)
constexpr uint64_t kDrainMaxUs = 1000000;   // a line that never goes quiet is given up on after this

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
    int online = -1;      // the last STATUS sent: -1 none yet, 0 offline, 1 online
    uint64_t until = 0;   // serial line: not asked before this (ms) after it did not answer
    uint64_t backoff = 0; // ms of the last wait; 0 while it answers
    Run run;              // its failed requests (time-outs, garbled answers)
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
    Send(STATUS, {slave, (uint8_t)state});
}

// What a failed request says about the unit and the link.
enum class Outcome { Refused, Silent, Garbled, Lost };

Outcome Classify(int code)
{
    if (code >= EMBXGPATH && code <= EMBXGTAR)
        return Outcome::Silent;  // a gateway's answer that the unit behind it did not answer
    if (code > MODBUS_ENOBASE && code < EMBXGPATH)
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
    std::vector<uint8_t> p = {slave, function};
    Put16(p, address);
    uint8_t c[4];
    memcpy(c, &code, 4);
    p.insert(p.end(), c, c + 4);
    Send(ERROR, p);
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
    if (s.function < 1 || s.function > 4) {
        SendError(s.slave, s.function, s.address, EINVAL);  // not a read function: nothing goes out
        return;
    }
    uint16_t words[125];
    uint8_t bits[125];
    int count = s.count > 125 ? 125 : s.count;
    int rc = Request(m, s.slave, now, [&] {
        switch (s.function) {
            case 1: return modbus_read_bits(m.ctx, s.address, count, bits);
            case 2: return modbus_read_input_bits(m.ctx, s.address, count, bits);
            case 3: return modbus_read_registers(m.ctx, s.address, count, words);
            default: return modbus_read_input_registers(m.ctx, s.address, count, words);
        }
    });
    if (rc < 0) {
        Failed(m, s.slave, s.function, s.address, errno, now);
        return;
    }
    std::vector<uint8_t> p = {s.slave, s.function};
    Put16(p, s.address);
    Put16(p, (uint16_t)rc);
    for (int i = 0; i < rc; i++)
        Put16(p, s.function <= 2 ? bits[i] : words[i]);
    Send(VALUE, p);
    Answered(m, s.slave);
}

void Write(Master& m, const std::vector<uint8_t>& frame, uint64_t now)
{
    const uint8_t* p = frame.data();
    uint8_t slave = p[0], function = p[1];
    uint16_t address = Get16(p + 2), n = Get16(p + 4);
    std::vector<uint16_t> words(n);
    std::vector<uint8_t> bits(n);
    for (int i = 0; i < n; i++) {
        words[i] = Get16(p + 6 + 2 * i);
        bits[i] = words[i] != 0;
    }
    bool coil = function == 5 || function == 15;
    int rc = Request(m, slave, now, [&] {
        if (coil)
            return n == 1 ? modbus_write_bit(m.ctx, address, bits[0]) : modbus_write_bits(m.ctx, address, n, bits.data());
        return n == 1 ? modbus_write_register(m.ctx, address, words[0]) : modbus_write_registers(m.ctx, address, n, words.data());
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
    if (length < 6)
        return;
    uint16_t n = Get16(p + 4);
    bool writable = p[1] == 5 || p[1] == 6 || p[1] == 15 || p[1] == 16;
    if (!writable || n == 0 || n > 123 || length < 6u + 2u * n) {
        SendError(p[0], p[1], Get16(p + 2), EINVAL);
        return;
    }
    m.writes.emplace_back(p, p + 6 + 2 * n);
}

void Subscribe(Master& m, uint8_t type, const uint8_t* p, uint16_t length)
{
    if (length < 6)
        return;
    Subscription s{p[0], p[1], Get16(p + 2), Get16(p + 4), 1000, 0};
    if (type == SUBSCRIBE && length >= 10)
        memcpy(&s.interval, p + 6, 4);
    for (size_t i = 0; i < m.subs.size(); i++)
        if (m.subs[i].slave == s.slave && m.subs[i].function == s.function && m.subs[i].address == s.address) {
            m.subs.erase(m.subs.begin() + i);
            break;
        }
    if (type == SUBSCRIBE) {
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
    m->silenceUs = tcp ? 0 : baud > 19200 || baud <= 0 ? 1750 : std::min<uint64_t>(3500000ull * bitsPerChar / baud, 500000);
    modbus_set_response_timeout(ctx, 0, kResponseUs);
    auto handle = [&](uint8_t type, const uint8_t* payload, uint16_t length) {
        if (type == SUBSCRIBE || type == UNSUBSCRIBE)
            Subscribe(*m, type, payload, length);
        else if (type == WRITE)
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
    Send(STATUS, {0, (uint8_t)connected});
}

void SetRegister(Slave& s, const uint8_t* p, uint16_t length)
{
    if (length < 5)
        return;
    uint8_t function = p[0];
    uint16_t address = Get16(p + 1), n = Get16(p + 3);
    if (length < 5u + 2u * n)
        return;
    for (int i = 0; i < n; i++) {
        unsigned a = address + i;
        uint16_t w = Get16(p + 5 + 2 * i);
        switch (function) {
            case 1: if (a < (unsigned)s.map->nb_bits) s.map->tab_bits[a] = w != 0; break;
            case 2: if (a < (unsigned)s.map->nb_input_bits) s.map->tab_input_bits[a] = w != 0; break;
            case 3: if (a < (unsigned)s.map->nb_registers) s.map->tab_registers[a] = w; break;
            case 4: if (a < (unsigned)s.map->nb_input_registers) s.map->tab_input_registers[a] = w; break;
        }
    }
}

// After a master's write has been applied: the written words as the table reads now.
void ReportWrite(Slave& s, const uint8_t* req, int header)
{
    uint8_t function = req[header];
    uint16_t address = (uint16_t)(req[header + 1] << 8 | req[header + 2]);
    uint16_t n = function == 5 || function == 6 ? 1 : (uint16_t)(req[header + 3] << 8 | req[header + 4]);
    bool coils = function == 5 || function == 15;
    if (!coils && function != 6 && function != 16)
        return;
    unsigned limit = coils ? s.map->nb_bits : s.map->nb_registers;
    if (address + n > limit)
        return;  // refused with an exception
    std::vector<uint8_t> p = {(uint8_t)(coils ? 1 : 3)};
    Put16(p, address);
    Put16(p, n);
    for (int i = 0; i < n; i++)
        Put16(p, coils ? s.map->tab_bits[address + i] : s.map->tab_registers[address + i]);
    Send(EXTERNAL_WRITE, p);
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
                if (type == SET_REGISTER)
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
    bool master = strcmp(argv[1], "--master") == 0;
    if (!master && strcmp(argv[1], "--slave") != 0)
        return Usage();
    bool tcp = strcmp(argv[2], "--tcp") == 0;
    int want = master ? (tcp ? 6 : 8) : (tcp ? 10 : 12);
    if (argc != want)
        return Usage();
    char** a = argv + (tcp ? 3 : 2);
    char name[128];
    snprintf(name, sizeof name, tcp ? "%s:%s" : "%s", a[0], a[1]);
    g_name = name;
    modbus_t* ctx = tcp ? modbus_new_tcp_pi(a[0], a[1]) : modbus_new_rtu(a[0], atoi(a[1]), a[2][0], atoi(a[3]), atoi(a[4]));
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
