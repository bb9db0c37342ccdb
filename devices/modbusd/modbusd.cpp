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
// slave did not answer) plus STATUS offline on failure; writes with functions
// 5, 6, 15 and 16. Slave: serves the four-table map, applies SET_REGISTER and
// reports a master's writes as EXTERNAL_WRITE with the table's function.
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

// ---- Master ----------------------------------------------------------------------

struct Subscription {
    uint8_t slave, function;
    uint16_t address, count;
    uint32_t interval;
    uint64_t due;
};

struct Master {
    modbus_t* ctx;
    bool tcp, connected = false;
    std::vector<Subscription> subs;
    int online[256];  // -1 unknown, 0 offline, 1 online
};

void Status(Master& m, uint8_t slave, int state)
{
    if (m.online[slave] == state)
        return;
    m.online[slave] = state;
    Send(STATUS, {slave, (uint8_t)state});
}

bool Connect(Master& m)
{
    if (!m.connected && modbus_connect(m.ctx) == 0)
        m.connected = true;
    return m.connected;
}

void Failed(Master& m, uint8_t slave, uint8_t function, uint16_t address)
{
    int code = errno;
    std::vector<uint8_t> p = {slave, function};
    Put16(p, address);
    uint8_t c[4];
    memcpy(c, &code, 4);
    p.insert(p.end(), c, c + 4);
    Send(ERROR, p);
    Status(m, slave, 0);
    // A broken TCP link (not a slave's exception or silence) is opened again on the next poll.
    if (m.tcp && code != ETIMEDOUT && code < MODBUS_ENOBASE) {
        modbus_close(m.ctx);
        m.connected = false;
    }
}

void Poll(Master& m, Subscription& s)
{
    uint16_t words[125];
    uint8_t bits[2000];
    int count = s.count > 125 ? 125 : s.count;
    int rc = -1;
    errno = ECONNREFUSED;
    if (Connect(m)) {
        modbus_set_slave(m.ctx, s.slave);
        switch (s.function) {
            case 1: rc = modbus_read_bits(m.ctx, s.address, count, bits); break;
            case 2: rc = modbus_read_input_bits(m.ctx, s.address, count, bits); break;
            case 3: rc = modbus_read_registers(m.ctx, s.address, count, words); break;
            case 4: rc = modbus_read_input_registers(m.ctx, s.address, count, words); break;
            default: errno = EINVAL; break;
        }
    }
    if (rc < 0) {
        Failed(m, s.slave, s.function, s.address);
        return;
    }
    std::vector<uint8_t> p = {s.slave, s.function};
    Put16(p, s.address);
    Put16(p, (uint16_t)rc);
    for (int i = 0; i < rc; i++)
        Put16(p, s.function <= 2 ? bits[i] : words[i]);
    Send(VALUE, p);
    Status(m, s.slave, 1);
}

void Write(Master& m, const uint8_t* p, uint16_t length)
{
    if (length < 6)
        return;
    uint8_t slave = p[0], function = p[1];
    uint16_t address = Get16(p + 2), n = Get16(p + 4);
    if (n == 0 || length < 6u + 2u * n || n > 123) {
        errno = EINVAL;
        Failed(m, slave, function, address);
        return;
    }
    std::vector<uint16_t> words(n);
    std::vector<uint8_t> bits(n);
    for (int i = 0; i < n; i++) {
        words[i] = Get16(p + 6 + 2 * i);
        bits[i] = words[i] != 0;
    }
    int rc = -1;
    errno = ECONNREFUSED;
    bool coil = function == 5 || function == 15, reg = function == 6 || function == 16;
    if (!coil && !reg) {
        errno = EINVAL;  // only the write functions are written
    } else if (Connect(m)) {
        modbus_set_slave(m.ctx, slave);
        if (coil)
            rc = n == 1 ? modbus_write_bit(m.ctx, address, bits[0]) : modbus_write_bits(m.ctx, address, n, bits.data());
        else
            rc = n == 1 ? modbus_write_register(m.ctx, address, words[0]) : modbus_write_registers(m.ctx, address, n, words.data());
    }
    if (rc < 0)
        Failed(m, slave, function, address);
    else
        Status(m, slave, 1);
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
        s.due = NowMs();
        m.subs.push_back(s);
    }
}

int RunMaster(modbus_t* ctx, bool tcp)
{
    Master m{ctx, tcp};
    memset(m.online, -1, sizeof m.online);
    modbus_set_response_timeout(ctx, 0, 500000);
    for (;;) {
        uint64_t now = NowMs(), next = now + 1000;
        for (Subscription& s : m.subs)
            next = s.due < next ? s.due : next;
        pollfd p{g_control, POLLIN, 0};
        poll(&p, 1, next > now ? (int)(next - now) : 0);
        if (!ReadControl([&](uint8_t type, const uint8_t* payload, uint16_t length) {
                if (type == SUBSCRIBE || type == UNSUBSCRIBE)
                    Subscribe(m, type, payload, length);
                else if (type == WRITE)
                    Write(m, payload, length);
            }))
            return 0;
        now = NowMs();
        for (size_t i = 0; i < m.subs.size(); i++) {  // one request at a time, in order
            if (m.subs[i].due > now)
                continue;
            m.subs[i].due = now + (m.subs[i].interval ? m.subs[i].interval : 1000);
            Subscription s = m.subs[i];
            Poll(m, s);
        }
    }
}

// ---- Slave -------------------------------------------------------------------------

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

bool Serve(Slave& s, int fd)
{
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(s.ctx, fd);
    int rc = modbus_receive(s.ctx, req);
    if (rc < 0)
        return !s.tcp;  // a TCP master that closed; an RTU line keeps going
    if (rc == 0)
        return true;  // addressed to another unit
    s.lastRequest = NowMs();
    if (modbus_reply(s.ctx, req, rc, s.map) >= 0)
        ReportWrite(s, req, modbus_get_header_length(s.ctx));
    return true;
}

int RunSlave(modbus_t* ctx, bool tcp, int listener, modbus_mapping_t* map)
{
    Slave s{ctx, map, tcp};
    SlaveStatus(s, 0);
    std::vector<int> masters;  // TCP connections
    int line = tcp ? -1 : modbus_get_socket(ctx);
    for (;;) {
        std::vector<pollfd> fds = {{g_control, POLLIN, 0}};
        if (tcp) {
            fds.push_back({listener, POLLIN, 0});
            for (int fd : masters)
                fds.push_back({fd, POLLIN, 0});
        } else {
            fds.push_back({line, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 1000);
        if (!ReadControl([&](uint8_t type, const uint8_t* payload, uint16_t length) {
                if (type == SET_REGISTER)
                    SetRegister(s, payload, length);
            }))
            return 0;
        if (tcp) {
            if (fds[1].revents & POLLIN) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0)
                    masters.push_back(fd);
            }
            for (size_t i = 2; i < fds.size(); i++)
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR) && !Serve(s, fds[i].fd)) {
                    close(fds[i].fd);
                    masters.erase(std::find(masters.begin(), masters.end(), fds[i].fd));
                }
            SlaveStatus(s, masters.empty() ? 0 : 1);
        } else {
            if (fds[1].revents & POLLIN)
                Serve(s, line);
            SlaveStatus(s, s.lastRequest && NowMs() - s.lastRequest < 10000 ? 1 : 0);
        }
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
    modbus_t* ctx = tcp ? modbus_new_tcp_pi(a[0], a[1]) : modbus_new_rtu(a[0], atoi(a[1]), a[2][0], atoi(a[3]), atoi(a[4]));
    if (!ctx)
        Die("modbus_new");
    g_ctx = ctx;
    atexit(Cleanup);
    g_control = Listen(argv[argc - 1]);
    if (master)
        return RunMaster(ctx, tcp);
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
