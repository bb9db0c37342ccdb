// "hardware.dat" on a real file, written by a child process that is killed
// with SIGKILL in the middle of its saves: each remount finds every file
// whole, old or new, and no block lost.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "hardware/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "support/Support.h"

namespace {

struct Board {
    FileEEPROM eeprom{};
    HardwareMemory memory{};
    HWFS fs{};
    explicit Board(const char* path)
    {
        FileEEPROM_Initialize(&eeprom, path);
        HardwareMemory_Initialize(&memory, &eeprom, 0x8000, FileEEPROM_MemoryRead, FileEEPROM_MemoryWrite);
        HWFS_Initialize(&fs, &memory);
    }
    ~Board() { FileEEPROM_Dispose(&eeprom); }
    void Save(const char* path, char fill, uint32_t n)
    {
        std::string data(n, fill);
        int h = HWFS_Open(&fs, path, "w");
        HWFS_Write(&fs, h, data.data(), n);
        HWFS_Close(&fs, h);
    }
    std::string Load(const char* path)
    {
        int h = HWFS_Open(&fs, path, "r");
        if (h < 0)
            return "<missing>";
        std::string out(HWFS_GetSize(&fs, h), '\0');
        if (!out.empty())
            HWFS_Read(&fs, h, out.data(), uint32_t(out.size()));
        HWFS_Close(&fs, h);
        return out;
    }
};

// Whole when every byte is the same letter and the length is the one saved with it.
bool Whole(const std::string& s, uint32_t (*length)(char))
{
    return !s.empty() && s.find_first_not_of(s[0]) == std::string::npos && s.size() == length(s[0]);
}

uint32_t DeviceLength(char) { return 32; }
uint32_t PioLength(char c) { return 20 + (c - 'a') * 3; }  // the record grows and shrinks with the letter

}  // namespace

TEST(HWFSKill, SigkillMidSaveLosesNothing)
{
    vt::TempDir dir;
    {
        Board b("hardware.dat");
        HWFS_MakeDir(&b.fs, "/PIO");
        b.Save("device", 'a', 32);
        b.Save("/PIO/3.pio", 'a', PioLength('a'));
    }
    uint32_t freeBlocks = 0;
    {
        Board b("hardware.dat");
        freeBlocks = HardwareMemory_CountFreeBlocks(&b.memory);
    }
    for (int round = 0; round < 25; round++) {
        SCOPED_TRACE(round);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!freopen("/dev/null", "w", stdout))
                _exit(1);
            Board b("hardware.dat");
            for (int i = 0;; i++) {
                char c = char('a' + i % 26);
                b.Save("device", c, 32);
                b.Save("/PIO/3.pio", c, PioLength(c));
            }
        }
        usleep(2000 + (round * 7919) % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        vt::CaptureStdout quiet;
        Board b("hardware.dat");
        std::string device = b.Load("device"), pio = b.Load("/PIO/3.pio");
        EXPECT_TRUE(Whole(device, DeviceLength)) << device;
        EXPECT_TRUE(Whole(pio, PioLength)) << pio;
        uint32_t used = (PioLength(pio.empty() ? 'a' : pio[0]) + 55) / 56 - (PioLength('a') + 55) / 56;
        EXPECT_EQ(HardwareMemory_CountFreeBlocks(&b.memory), freeBlocks - used);
    }
}
