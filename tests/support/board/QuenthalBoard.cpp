// The simulated I/O board: a board's whole program as its own process at the
// far end of a serial line. It starts as the application (heartbeats every
// 120 s); the restart on "Erase" hands the line to the bootloader, which
// programs a file-backed flash image. Every hook call goes to the log.
//
//     QuenthalBoard PORT FLASH LOG [BASE [bootloader]]
//
// FLASH is the image file (created empty), BASE its first address (default
// 0x08004000); "bootloader" starts the board in its bootloader, as a board
// without an application does. A record is a 4-byte big-endian address and its data; "Verify"
// is a crc16 (seed 0xFFFF) over the range. Log lines: "app-heartbeat",
// "handover", "erase", "program ADDR LEN", "verify START LENGTH CRC RESULT",
// "leds R,G,B ..." on each change, "reboot". It ends after "reboot".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/MD5.h"
#include "Libs/SystemTime.h"
#include "hardware/BoardIO.h"
#include "hardware/QuenthalBootloader.h"

namespace {

FILE* g_Log;
int g_Flash = -1;
uint32_t g_Base = 0x08004000;
bool g_Restart;

void Log(const std::string& line)
{
    fprintf(g_Log, "%s\n", line.c_str());
    fflush(g_Log);
}

void Erase()
{
    Log("erase");
    if (ftruncate(g_Flash, 0) != 0)
        Log("erase-failed");
}

uint8_t Program(const uint8_t* data, int length)
{
    if (length < 4)
        return 1;
    uint32_t address = uint32_t(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    Log("program " + std::to_string(address) + " " + std::to_string(length - 4));
    if (address < g_Base)
        return 2;
    ssize_t n = pwrite(g_Flash, data + 4, size_t(length - 4), off_t(address - g_Base));
    return n == length - 4 ? 0 : 3;
}

int Verify(uint32_t start, uint32_t length, uint16_t crc)
{
    std::vector<uint8_t> bytes(length);
    int result = -1;
    if (start >= g_Base && pread(g_Flash, bytes.data(), length, off_t(start - g_Base)) == ssize_t(length))
        result = crc16(0xFFFF, bytes.data(), int(length)) == crc ? 0 : -1;
    Log("verify " + std::to_string(start) + " " + std::to_string(length) + " " + std::to_string(crc) + " " +
        std::to_string(result));
    return result;
}

void Restart() { g_Restart = true; }

void LogLeds(const WS2812B& leds)
{
    static std::string last;
    std::string line = "leds";
    for (const auto& c : leds.colors)
        line += " " + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    if (line != last)
        Log(last = line);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: QuenthalBoard PORT FLASH LOG [BASE [bootloader]]\n");
        return 2;
    }
    g_Log = fopen(argv[3], "a");
    g_Flash = open(argv[2], O_RDWR | O_CREAT, 0644);
    if (!g_Log || g_Flash < 0)
        return 2;
    if (argc > 4)
        g_Base = uint32_t(strtoul(argv[4], nullptr, 0));
    const bool bootloader = argc > 5 && strcmp(argv[5], "bootloader") == 0;
    BoardIO io = *BoardIO_Defaults();
    io.flashErase = Erase;
    io.flashProgram = Program;
    io.flashVerify = Verify;
    io.restart = Restart;
    BoardIO_Set(&io);
    g_QuenthalBootloader_Port = argv[1];

    // The application: the bootloader's line, link and network layer, with the
    // server on top until the hand-over.
    QuenthalBootloader_HWInfo info{};
    strcpy(info.fwRelease, "stable");
    QuenthalBootloaderServer server;
    QuenthalBootloaderServer_Initialize(&server, &info);
    QuenthalBootloader board;
    if (QuenthalBootloader_Initialize(&board) != 0)
        return 2;
    struct App {
        QuenthalBootloaderServer* server;
        static int Next(void* u, ComMessage* m, uint64_t now)
        {
            int r = QuenthalBootloaderServer_NextMessage(static_cast<App*>(u)->server, m, now);
            if (r == 1)
                Log("app-heartbeat");
            return r;
        }
        static int Received(void* u, ComMessage* m, uint64_t now)
        {
            return QuenthalBootloaderServer_MessageReceived(static_cast<App*>(u)->server, m, now);
        }
    } app{&server};
    ComMessage_FuncOut_Set(&board.network.m_FuncOut, &app, App::Next, App::Received, nullptr);
    while (!g_Restart && !bootloader) {
        vOduLink_Work(&board.link, SystemMonotonicMS(nullptr));
        usleep(200);
    }
    Log("handover");
    QuenthalBootloader_Dispose(&board);

    // The restart: the bootloader takes the line.
    g_Restart = false;
    if (QuenthalBootloader_Initialize(&board) != 0)
        return 2;
    while (!g_Restart) {
        QuenthalBootloader_Work(&board);
        LogLeds(board.leds);
        usleep(200);
    }
    Log("reboot");
    QuenthalBootloader_Dispose(&board);
    return 0;
}
