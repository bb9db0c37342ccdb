#include "net/Serial.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "core/StateMachineWorker.h"

namespace {

struct BaudSpeed {
    int baud;
    speed_t speed;
};
constexpr BaudSpeed kBaudTable[] = {
    {1200, B1200},     {2400, B2400},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

}  // namespace

unsigned Serial_LineSpeed(int baud)
{
    for (const BaudSpeed& b : kBaudTable)
        if (b.baud == baud)
            return b.speed;
    return B38400;
}

int Serial_Initialize(Serial* serial, const char* path, int baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits)
{
    if (wString_Initialize(&serial->path, 16) != 0)
        return -1;
    if (path && wString_Set(&serial->path, path) != 0) {
        wString_Dispose(&serial->path);
        return -1;
    }
    serial->baud = baud;
    serial->parity = parity;
    serial->data_bits = data_bits;
    serial->stop_bits = stop_bits;
    serial->descriptor = -1;
    serial->open = 0;
    return 0;
}

int Serial_InitializePtr(const char* path, int baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits, Serial** out)
{
    Serial* serial;
    const int r = HeapRecord_InitializePtr(out ? out : &serial, {.failed = -1}, Serial_Initialize, path, baud, parity,
                                           data_bits, stop_bits);
    if (r == 0 && !out)
        Serial_DisposePtr(&serial);  // nobody would own it
    return r;
}

int Serial_SetupComPort(int* descriptor, const char* path, int baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits)
{
    // O_NOCTTY: a daemon must not pick up the line as its controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        wrintf("Opening of the serialport \"%s\" failed!", path);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct termios tty;
    if (tcgetattr(fd, &tty) != 0) {
        close(fd);
        return -2;
    }
    speed_t speed = Serial_LineSpeed(baud);
    if (cfsetospeed(&tty, speed) != 0 || cfsetispeed(&tty, speed) != 0) {
        close(fd);
        return -3;
    }
    // Always 8N1 whatever the creator asked for; the settings are only stored.
    tty.c_cflag &= ~(tcflag_t)(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_iflag &=
        ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    tty.c_oflag = 0;
    tty.c_lflag = 0;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 1;
    tcsetattr(fd, TCSAFLUSH, &tty);
    *descriptor = fd;
    return 0;
}

int Serial_Open(Serial* serial)
{
    serial->descriptor = -1;
    int r = Serial_SetupComPort(&serial->descriptor, serial->path.text, serial->baud, serial->parity, serial->data_bits,
                                serial->stop_bits);
    if (r != 0)
        serial->descriptor = -1;
    serial->open = r == 0;
    Serial_FlushRX(serial);
    if (r == 0)  // read only once the loop has heard of input
        StateMachineWorker_Watch(serial->descriptor, StateMachineWorker_READ);
    return r;
}

int Serial_FlushRX(Serial* serial)
{
    if (!serial->open)
        return -1;
    tcflush(serial->descriptor, TCIOFLUSH);
    uint8_t drop[8];
    while (read(serial->descriptor, drop, sizeof drop) > 0) {}
    return 0;
}

int Serial_FlushTX(Serial* serial)
{
    if (!serial->open)
        return -1;
    tcflush(serial->descriptor, TCIOFLUSH);
    return 0;
}

int Serial_GetBaudRate(const Serial* serial) { return serial->baud; }

int Serial_Read(Serial* serial, void* buffer, int size)
{
    if (!serial->open || serial->descriptor < 0 || size < 0)
        return -1;
    if (!(StateMachineWorker_Ready(serial->descriptor) & StateMachineWorker_READ))
        return 0;
    ssize_t n = read(serial->descriptor, buffer, (size_t)size);
    if ((n == 0 && size > 0) || (n < 0 && errno == EAGAIN))  // nothing (or gone): quiet until the kernel says more
        StateMachineWorker_Drained(serial->descriptor, StateMachineWorker_READ);
    if (n >= 0)
        return (int)n;
    return errno == EAGAIN ? 0 : -1;
}

int Serial_safe_write(int descriptor, const void* data, int length)
{
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_only, &previous) != 0)
        return -1;
    if (sigpending(&pending) != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return -1;
    }
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t n = write(descriptor, data, (size_t)length);
    int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        const struct timespec now = {0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return (int)n;
}

int Serial_Write(Serial* serial, const void* data, int length)
{
    if (!serial->open)
        return -1;
    if (serial->descriptor < 0)
        return 0;
    if (length < 0)
        return -1;
    // A full output queue (EAGAIN) is -1 as well; serial callers count on it.
    int n = Serial_safe_write(serial->descriptor, data, length);
    return n < 0 ? -1 : n;
}

void Serial_WriteByte(Serial* serial, uint8_t byte) { Serial_Write(serial, &byte, 1); }

int Serial_Close(Serial* serial)
{
    if (serial->open) {
        StateMachineWorker_Unwatch(serial->descriptor);
        close(serial->descriptor);
        serial->descriptor = -1;
        serial->open = 0;
    }
    return 1;
}

void Serial_Dispose(Serial* serial)
{
    Serial_Close(serial);
    wString_Dispose(&serial->path);
}

void Serial_DisposePtr(Serial** serial) { HeapRecord_DisposePtr(serial, Serial_Dispose); }
