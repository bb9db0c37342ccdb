#include "devices/ModbusDaemon.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "core/StateMachineWorker.h"

// ---- Socket paths and argument checks ------------------------------------------

static const char* LastComponent(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int Format(char* out, int size, const char* format, const char* text, int port, bool with_port)
{
    if (!out || !text || size < 16)
        return -1;
    int n = with_port ? snprintf(out, size, format, text, port) : snprintf(out, size, format, text);
    return n < 0 || n >= size ? -1 : 0;
}

int ModbusProtocol_SocketPath(char* out, int size, const char* device)
{
    return Format(out, size, "/tmp/modbus_master_%s.sock", device ? LastComponent(device) : nullptr, 0, false);
}

int ModbusProtocol_SocketPath_TCP(char* out, int size, const char* host, int port)
{
    return Format(out, size, "/tmp/modbus_master_%s_%d.sock", host, port, true);
}

int ModbusProtocol_SlaveSocketPath(char* out, int size, const char* device)
{
    return Format(out, size, "/tmp/modbus_slave_%s.sock", device ? LastComponent(device) : nullptr, 0, false);
}

int ModbusProtocol_SlaveSocketPath_TCP(char* out, int size, const char* bind, int port)
{
    return Format(out, size, "/tmp/modbus_slave_%s_%d.sock", bind, port, true);
}

bool ModbusDaemon_PlainPort(const char* device)
{
    return device && strncmp(device, "/dev/", 5) == 0 && device[5] && !strstr(device, "..");
}

bool ModbusDaemon_PlainHost(const char* host)
{
    if (!host || !*host || *host == '-')
        return false;
    for (const char* c = host; *c; c++)
        if (!(isalnum((unsigned char)*c) || *c == '.' || *c == '-' || *c == ':'))
            return false;
    return true;
}

bool ModbusDaemon_PlainBind(const char* bind)
{
    uint8_t address[16];
    return bind && (inet_pton(AF_INET, bind, address) == 1 || inet_pton(AF_INET6, bind, address) == 1);
}

const char* ModbusDaemon_CheckSerial(int baud, char parity, int dataBits, int stopBits)
{
    if (baud <= 0 || baud > 4000000)
        return "baud";
    if (parity != 'N' && parity != 'E' && parity != 'O')
        return "parity";
    if (dataBits < 5 || dataBits > 8)
        return "data_bits";
    if (stopBits < 1 || stopBits > 2)
        return "stop_bits";
    return nullptr;
}

const char* ModbusDaemon_CheckMap(int coils, int discreteInputs, int holdingRegisters, int inputRegisters)
{
    auto bad = [](int n) { return n < 0 || n > 65536; };
    if (bad(coils))
        return "nb_bits";
    if (bad(discreteInputs))
        return "nb_input_bits";
    if (bad(holdingRegisters))
        return "nb_registers";
    if (bad(inputRegisters))
        return "nb_input_registers";
    return nullptr;
}

int ModbusDaemon_CheckExecutable(const char* name, const char* path)
{
    if (path[0] != '/') {
        wrintf("ModbusDaemon(%s): executable path must be absolute: %s\n", name, path);
        return -1;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return 0;  // missing: the child's execl reports it
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        wrintf("ModbusDaemon(%s): refusing executable %s (not a regular file of root or this user, or writable by "
               "others)\n",
               name, path);
        return -1;
    }
    return 0;
}

// ---- Set-up ----------------------------------------------------------------------

static void TaskWork(StateMachineTask* task, uint64_t now) { ModbusDaemon_Work((ModbusDaemon*)task->context, now); }

static void Clear(ModbusDaemon* d, uint32_t kind, const char* executable, ModbusDaemon_MessageCallback onMessage,
                  ModbusDaemon_StateCallback onState, void* user)
{
    memset(d, 0, sizeof(*d));
    d->kind = kind;
    d->pid = -1;
    d->socket = -1;
    d->state = ModbusDaemon_Start;
    d->backoff = MODBUSDAEMON_BACKOFF_MS;
    d->onMessage = onMessage;
    d->onState = onState;
    d->user = user;
    snprintf(d->executablePath, sizeof d->executablePath, "%s", executable ? executable : MODBUSDAEMON_DEFAULT_PATH);
}

// Copies text whole into a 64-byte field; false when it would be cut.
static bool Keep(char* field, const char* text)
{
    return snprintf(field, MODBUSDAEMON_NAME, "%s", text) < MODBUSDAEMON_NAME;
}

// NULL when every bus setting of the filled record is plain and the name and
// socket path fit whole (the socket path then formed), else the key refused.
static const char* Validate(ModbusDaemon* d, const char* text)
{
    bool serial = d->kind == ModbusDaemon_MasterRTU || d->kind == ModbusDaemon_SlaveRTU;
    bool slave = d->kind >= ModbusDaemon_SlaveRTU;
    const char* key = serial ? "port" : slave ? "tcp_bind" : "tcp_host";
    if (serial) {
        if (!ModbusDaemon_PlainPort(text) || !Keep(d->name, text) || !Keep(d->host, text))
            return key;
        if (const char* bad = ModbusDaemon_CheckSerial(d->baud, d->parity, d->dataBits, d->stopBits))
            return bad;
    } else {
        if (!(slave ? ModbusDaemon_PlainBind(text) : ModbusDaemon_PlainHost(text)) || !Keep(d->host, text))
            return key;
        if (d->port < 1 || d->port > 65535)
            return "tcp_port";
        if (snprintf(d->name, sizeof d->name, slave ? "slave:%s:%d" : "%s:%d", text, d->port) >= (int)sizeof d->name)
            return key;
    }
    if (slave)
        if (const char* bad =
                ModbusDaemon_CheckMap(d->coils, d->discreteInputs, d->holdingRegisters, d->inputRegisters))
            return bad;
    int cut = 0;
    char* path = d->socketPath;
    int size = sizeof d->socketPath;
    switch (d->kind) {
    case ModbusDaemon_MasterRTU: cut = ModbusProtocol_SocketPath(path, size, text); break;
    case ModbusDaemon_MasterTCP: cut = ModbusProtocol_SocketPath_TCP(path, size, text, d->port); break;
    case ModbusDaemon_SlaveRTU: cut = ModbusProtocol_SlaveSocketPath(path, size, text); break;
    default: cut = ModbusProtocol_SlaveSocketPath_TCP(path, size, text, d->port); break;
    }
    return cut ? key : nullptr;
}

static int Finish(ModbusDaemon* d, const char* text)
{
    if (const char* refused = Validate(d, text)) {
        wrintf("ModbusDaemon(%s): refusing bus setting '%s'\n", text ? text : "", refused);
        return -2;
    }
    const char* task_name = d->kind >= ModbusDaemon_SlaveRTU ? "ModbusDaemon[slave]" : "ModbusDaemon";
    d->task = StateMachineWorker_CreateTask(d, TaskWork, task_name, d->name);
    if (!d->task) {
        wrintf("ModbusDaemon(%s): Failed to create StateMachineWorker task\n", d->name);
        return -1;
    }
    return 0;
}

const char* ModbusDaemon_CheckBus(uint32_t kind, const char* text, int port, int baud, char parity, int dataBits,
                                  int stopBits, int coils, int discreteInputs, int holdingRegisters, int inputRegisters)
{
    static ModbusDaemon scratch;
    Clear(&scratch, kind, nullptr, nullptr, nullptr, nullptr);
    scratch.port = port;
    scratch.baud = baud;
    scratch.parity = parity;
    scratch.dataBits = dataBits;
    scratch.stopBits = stopBits;
    scratch.coils = coils;
    scratch.discreteInputs = discreteInputs;
    scratch.holdingRegisters = holdingRegisters;
    scratch.inputRegisters = inputRegisters;
    return Validate(&scratch, text);
}

static void SetSerial(ModbusDaemon* d, int baud, char parity, int dataBits, int stopBits)
{
    d->baud = baud;
    d->parity = parity;
    d->dataBits = dataBits;
    d->stopBits = stopBits;
}

static void SetMap(ModbusDaemon* d, int coils, int discreteInputs, int holdingRegisters, int inputRegisters)
{
    d->coils = coils;
    d->discreteInputs = discreteInputs;
    d->holdingRegisters = holdingRegisters;
    d->inputRegisters = inputRegisters;
}

int ModbusDaemon_Initialize(ModbusDaemon* d, const char* device, int baud, char parity, int dataBits, int stopBits,
                            const char* executable, ModbusDaemon_MessageCallback onMessage,
                            ModbusDaemon_StateCallback onState, void* user)
{
    Clear(d, ModbusDaemon_MasterRTU, executable, onMessage, onState, user);
    SetSerial(d, baud, parity, dataBits, stopBits);
    return Finish(d, device);
}

int ModbusDaemon_InitializeTCP(ModbusDaemon* d, const char* host, int port, const char* executable,
                               ModbusDaemon_MessageCallback onMessage, ModbusDaemon_StateCallback onState, void* user)
{
    Clear(d, ModbusDaemon_MasterTCP, executable, onMessage, onState, user);
    d->port = port;
    return Finish(d, host);
}

int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* d, const char* device, int baud, char parity, int dataBits,
                                    int stopBits, int coils, int discreteInputs, int holdingRegisters,
                                    int inputRegisters, const char* executable, ModbusDaemon_MessageCallback onMessage,
                                    ModbusDaemon_StateCallback onState, void* user)
{
    Clear(d, ModbusDaemon_SlaveRTU, executable, onMessage, onState, user);
    SetSerial(d, baud, parity, dataBits, stopBits);
    SetMap(d, coils, discreteInputs, holdingRegisters, inputRegisters);
    return Finish(d, device);
}

int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* d, const char* bind, int port, int coils, int discreteInputs,
                                    int holdingRegisters, int inputRegisters, const char* executable,
                                    ModbusDaemon_MessageCallback onMessage, ModbusDaemon_StateCallback onState,
                                    void* user)
{
    Clear(d, ModbusDaemon_SlaveTCP, executable, onMessage, onState, user);
    d->port = port;
    SetMap(d, coils, discreteInputs, holdingRegisters, inputRegisters);
    return Finish(d, bind);
}

// ---- The process -----------------------------------------------------------------

// Replaces the child with the executable on one of its command lines.
template <bool Slave, bool Tcp, class... Args>
static void Exec(const char* executable, Args... args)
{
    static_assert(1 + sizeof...(Args) == ModbusProtocol_Argc(Slave, Tcp), "the executable counts its arguments");
    execl(executable, executable, args..., (char*)nullptr);
}

// In the child: nothing of the controller's but the standard streams, default
// signal handling (the worker ignores SIGTERM), and death with the parent.
[[noreturn]] static void ExecChild(ModbusDaemon* d, pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);
    for (int s = 1; s < NSIG; s++)
        signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); fd++)
        close(fd);
    char baud[16], parity[4], data[4], stop[4], port[16], c[16], di[16], hr[16], ir[16];
    snprintf(baud, sizeof baud, "%d", d->baud);
    snprintf(parity, sizeof parity, "%c", d->parity);
    snprintf(data, sizeof data, "%d", d->dataBits);
    snprintf(stop, sizeof stop, "%d", d->stopBits);
    snprintf(port, sizeof port, "%d", d->port);
    snprintf(c, sizeof c, "%d", d->coils);
    snprintf(di, sizeof di, "%d", d->discreteInputs);
    snprintf(hr, sizeof hr, "%d", d->holdingRegisters);
    snprintf(ir, sizeof ir, "%d", d->inputRegisters);
    const char* x = d->executablePath;
    switch (d->kind) {
    case ModbusDaemon_MasterRTU:
        Exec<false, false>(x, ModbusProtocol_ARG_MASTER, d->host, baud, parity, data, stop, d->socketPath);
        break;
    case ModbusDaemon_MasterTCP:
        Exec<false, true>(x, ModbusProtocol_ARG_MASTER, ModbusProtocol_ARG_TCP, d->host, port, d->socketPath);
        break;
    case ModbusDaemon_SlaveRTU:
        Exec<true, false>(x, ModbusProtocol_ARG_SLAVE, d->host, baud, parity, data, stop, c, di, hr, ir, d->socketPath);
        break;
    default:
        Exec<true, true>(x, ModbusProtocol_ARG_SLAVE, ModbusProtocol_ARG_TCP, d->host, port, c, di, hr, ir,
                         d->socketPath);
        break;
    }
    printf("ModbusDaemon: execl(%s) failed: %s\n", x, strerror(errno));
    fflush(stdout);
    _exit(1);
}

static void EnterDead(ModbusDaemon* d);

static void StartProcess(ModbusDaemon* d)
{
    unlink(d->socketPath);
    if (ModbusDaemon_CheckExecutable(d->name, d->executablePath) != 0) {
        EnterDead(d);
        return;
    }
    pid_t parent = getpid();
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        wrintf("ModbusDaemon(%s): fork() failed: %s\n", d->name, strerror(errno));
        EnterDead(d);
        return;
    }
    if (pid == 0)
        ExecChild(d, parent);
    d->pid = pid;
    wrintf("ModbusDaemon(%s): Started pid=%d\n", d->name, pid);
    d->state = ModbusDaemon_Spawned;
    if (d->task)
        StateMachineWorker_SuspendTask(d->task, MODBUSDAEMON_RETRY_MS);
}

static bool Alive(ModbusDaemon* d)
{
    if (d->pid <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(d->pid, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == d->pid) {
        wrintf("ModbusDaemon(%s): Process pid=%d exited (code=%d)\n", d->name, d->pid, (status >> 8) & 0xff);
        d->pid = -1;
    }
    return false;
}

static uint64_t RealMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// SIGTERM, up to 50 ms for the process to go, then SIGKILL; always reaped.
static void KillProcess(ModbusDaemon* d)
{
    if (d->pid > 0) {
        kill(d->pid, SIGTERM);
        bool gone = false;
        for (uint64_t end = RealMs() + 50; !gone && RealMs() < end;) {
            gone = waitpid(d->pid, nullptr, WNOHANG) == d->pid;
            if (!gone)
                usleep(1000);
        }
        if (!gone) {
            kill(d->pid, SIGKILL);
            while (waitpid(d->pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        d->pid = -1;
    }
    unlink(d->socketPath);
}

static void CloseSocket(ModbusDaemon* d)
{
    if (d->socket >= 0) {
        StateMachineWorker_Unwatch(d->socket);
        close(d->socket);
    }
    d->socket = -1;
    d->recvCount = 0;
    d->skip = 0;
    d->queueCount = 0;
}

static void EnterDead(ModbusDaemon* d)
{
    bool was_ready = d->state == ModbusDaemon_Ready;
    CloseSocket(d);
    KillProcess(d);
    d->state = ModbusDaemon_Dead;
    if (was_ready && d->onState)
        d->onState(0, d->user);
    if (d->task)
        StateMachineWorker_SuspendTask(d->task, d->backoff);
    wrintf("ModbusDaemon(%s): Dead. Restarting in %llums (attempt %d)\n", d->name, (unsigned long long)d->backoff,
           d->attempt + 1);
    d->backoff = d->backoff * 2 > MODBUSDAEMON_BACKOFF_MAX_MS ? MODBUSDAEMON_BACKOFF_MAX_MS : d->backoff * 2;
    d->attempt++;
}

// Connects and makes sure the listener is the child itself, not someone who
// bound the predictable path first.
static bool TryConnect(ModbusDaemon* d)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", d->socketPath);
    if (connect(fd, (sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != d->pid) {
        wrintf("ModbusDaemon(%s): socket peer pid=%d is not the process pid=%d\n", d->name, (int)peer.pid, d->pid);
        close(fd);
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    d->socket = fd;
    StateMachineWorker_Watch(fd, StateMachineWorker_READ);  // drained only once the daemon has said something
    d->recvCount = 0;
    d->skip = 0;
    wrintf("ModbusDaemon(%s): Socket connected\n", d->name);
    return true;
}

// ---- Frames ------------------------------------------------------------------------

static void Dispatch(ModbusDaemon* d)
{
    int at = 0;
    while (d->recvCount - at >= (int)sizeof(ModbusProtocol_Head)) {
        auto head = ModbusProtocol_Read<ModbusProtocol_Head>(d->recvBuffer + at);
        int total = sizeof head + head.length;
        if (total > MODBUSDAEMON_RECV) {
            // Too long to hold: drop it whole as it arrives, so the stream stays in step.
            wrintf("ModbusDaemon(%s): Receive buffer full \xE2\x80\x94 discarding\n", d->name);
            d->skip = total - (d->recvCount - at);  // never all here: the buffer is smaller
            at = d->recvCount;
            break;
        }
        if (d->recvCount - at < total)
            break;
        uint32_t generation = d->attempt;
        if (d->onMessage)
            d->onMessage(d->recvBuffer + at, d->recvBuffer + at + sizeof head, d->user);
        at += total;
        if (d->attempt != generation)  // the callback's send failed: the buffer went with the link
            return;
    }
    memmove(d->recvBuffer, d->recvBuffer + at, d->recvCount - at);
    d->recvCount -= at;
}

int ModbusDaemon_Feed(ModbusDaemon* d, const uint8_t* data, size_t n)
{
    while (n) {
        if (d->skip) {
            size_t drop = n < d->skip ? n : d->skip;
            d->skip -= (uint32_t)drop;
            data += drop;
            n -= drop;
            continue;
        }
        size_t room = MODBUSDAEMON_RECV - d->recvCount, take = n < room ? n : room;
        memcpy(d->recvBuffer + d->recvCount, data, take);
        d->recvCount += (int32_t)take;
        data += take;
        n -= take;
        uint32_t generation = d->attempt;
        Dispatch(d);
        if (d->attempt != generation)  // a callback's send failed: the link is gone
            return -1;
    }
    return 0;
}

static void Drain(ModbusDaemon* d)
{
    uint8_t chunk[MODBUSDAEMON_RECV];
    while (d->state == ModbusDaemon_Ready && (StateMachineWorker_Ready(d->socket) & StateMachineWorker_READ)) {
        ssize_t n = recv(d->socket, chunk, sizeof chunk, 0);
        if (n == 0) {
            wrintf("ModbusDaemon(%s): Daemon closed socket\n", d->name);
            EnterDead(d);
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                StateMachineWorker_Drained(d->socket, StateMachineWorker_READ);
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            wrintf("ModbusDaemon(%s): recv() error: %s\n", d->name, strerror(errno));
            EnterDead(d);
            return;
        }
        if (ModbusDaemon_Feed(d, chunk, (size_t)n) != 0)
            return;
    }
}

// Sends what the queue holds; false on a socket error.
static bool Flush(ModbusDaemon* d)
{
    uint32_t sent = 0;
    while (sent < d->queueCount) {
        ssize_t n = send(d->socket, d->queue + sent, d->queueCount - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            wrintf("ModbusDaemon(%s): send header failed: %s\n", d->name, strerror(errno));
            return false;
        }
        sent += n;
    }
    memmove(d->queue, d->queue + sent, d->queueCount - sent);
    d->queueCount -= sent;
    return true;
}

int ModbusDaemon_Send(ModbusDaemon* d, const ModbusProtocol_Head* head, const uint8_t* payload)
{
    if (!ModbusDaemon_IsReady(d))
        return -1;
    uint32_t length = payload ? head->length : 0;
    uint32_t need = d->queueCount + sizeof(ModbusProtocol_Head) + length;
    if (need > MODBUSDAEMON_QUEUE_MAX) {
        wrintf("ModbusDaemon(%s): send payload failed: %s\n", d->name, "queue full");
        EnterDead(d);
        return -2;
    }
    if (need > d->queueSize) {
        uint32_t size = d->queueSize ? d->queueSize : 4096;
        while (size < need)
            size *= 2;
        auto* grown = (uint8_t*)realloc(d->queue, size);
        if (!grown) {
            EnterDead(d);
            return -2;
        }
        d->queue = grown;
        d->queueSize = size;
    }
    ModbusProtocol_Head h = *head;
    h.length = (uint16_t)length;
    uint8_t* at = ModbusProtocol_Put(d->queue + d->queueCount, h);
    if (length)
        memcpy(at, payload, length);
    d->queueCount = need;
    if (!Flush(d)) {
        EnterDead(d);
        return -2;
    }
    return 0;
}

static int SendTyped(ModbusDaemon* d, uint8_t type, uint16_t length, const uint8_t* payload)
{
    ModbusProtocol_Head head{type, length};
    return ModbusDaemon_Send(d, &head, payload);
}

void ModbusDaemon_SendSubscribe(ModbusDaemon* d, const uint8_t payload[10])
{
    SendTyped(d, ModbusProtocol_SUBSCRIBE, sizeof(ModbusProtocol_Subscribe), payload);
}
void ModbusDaemon_SendUnsubscribe(ModbusDaemon* d, const uint8_t payload[6])
{
    SendTyped(d, ModbusProtocol_UNSUBSCRIBE, sizeof(ModbusProtocol_Registers), payload);
}
int ModbusDaemon_SendWrite(ModbusDaemon* d, const uint8_t* payload)
{
    uint16_t count = ModbusProtocol_Read<ModbusProtocol_Registers>(payload).count;
    return SendTyped(d, ModbusProtocol_WRITE, (uint16_t)ModbusProtocol_Length<ModbusProtocol_Registers>(count),
                     payload);
}
int ModbusDaemon_SendSetRegister(ModbusDaemon* d, const uint8_t* payload)
{
    uint16_t count = ModbusProtocol_Read<ModbusProtocol_MapRegisters>(payload).count;
    return SendTyped(d, ModbusProtocol_SET_REGISTER,
                     (uint16_t)ModbusProtocol_Length<ModbusProtocol_MapRegisters>(count), payload);
}

int ModbusDaemon_IsReady(const ModbusDaemon* d) { return d->state == ModbusDaemon_Ready && d->socket >= 0 ? 1 : 0; }

// ---- The task ---------------------------------------------------------------------

void ModbusDaemon_Work(ModbusDaemon* d, uint64_t now)
{
    switch (d->state) {
    case ModbusDaemon_Start: StartProcess(d); break;
    case ModbusDaemon_Spawned:
        if (Alive(d)) {
            d->state = ModbusDaemon_Connecting;
        } else {
            wrintf("ModbusDaemon(%s): Died during startup\n", d->name);
            EnterDead(d);
        }
        break;
    case ModbusDaemon_Connecting:
        if (!Alive(d)) {
            wrintf("ModbusDaemon(%s): Died while connecting\n", d->name);
            EnterDead(d);
        } else if (!TryConnect(d)) {
            if (d->task)
                StateMachineWorker_SuspendTask(d->task, MODBUSDAEMON_RETRY_MS);
        } else {
            d->state = ModbusDaemon_Ready;
            d->backoff = MODBUSDAEMON_BACKOFF_MS;
            d->attempt = 0;
            wrintf("ModbusDaemon(%s): Ready\n", d->name);
            if (d->onState)
                d->onState(1, d->user);
        }
        break;
    case ModbusDaemon_Ready:
        if (!Alive(d)) {
            wrintf("ModbusDaemon(%s): Process died unexpectedly\n", d->name);
            EnterDead(d);
        } else if (d->socket < 0) {
            wrintf("ModbusDaemon(%s): Socket lost\n", d->name);
            EnterDead(d);
        } else if (d->queueCount && !Flush(d)) {
            EnterDead(d);
        } else {
            Drain(d);
        }
        break;
    default: d->state = ModbusDaemon_Start; break;
    }
}

void ModbusDaemon_Dispose(ModbusDaemon* d)
{
    CloseSocket(d);
    KillProcess(d);
    if (d->task)
        StateMachineWorker_DeleteTask(d->task);
    d->task = nullptr;
    free(d->queue);
    d->queue = nullptr;
    d->queueSize = 0;
    d->state = ModbusDaemon_Start;
}
