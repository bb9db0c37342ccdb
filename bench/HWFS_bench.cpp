// An 80-byte peripheral record saved and loaded again through the block file
// system on "hardware.dat" (a FileEEPROM of 0x8000 bytes), against fopen,
// fwrite and fread of the same bytes in a file of its own, in the same folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "hardware/FileEEPROM.h"
#include "hardware/HWFS.h"
#include "BenchSupport.h"
#include "Ratio.h"

namespace {

// In each pass both benchmarks open a file, write the record, close it, open it again, read the
// record back and close it. Their files share one temporary folder, made on first use. Setting up
// the block file system and its "/PIO" folder happens before the timing loop.
constexpr uint32_t kRecord = 80;

std::string Folder()
{
    // mkdtemp replaces the X characters in place, hence the writable array. If it fails, /tmp
    // itself is used.
    static std::string dir = [] {
        char name[] = "/tmp/vorn-hwfs-bench-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return dir;
}

void BM_HWFS_RecordSaveLoad(benchmark::State& state)
{
    const auto record = vb::Pattern(kRecord);
    std::string path = Folder() + "/hardware.dat";
    FileEEPROM eeprom{};
    HardwareMemory memory{};
    // Static, so it outlives the call, while the EEPROM and memory are new each time; it must be
    // initialized again on every run.
    static HWFS fs;
    {
        vb::Quiet quiet;
        // Built from the bottom up: the memory reads and writes through the EEPROM file, and the
        // file system works on the memory.
        FileEEPROM_Initialize(&eeprom, path.c_str());
        HardwareMemory_Initialize(&memory, &eeprom, 0x8000, FileEEPROM_MemoryRead, FileEEPROM_MemoryWrite);
        HWFS_Initialize(&fs, &memory);
        HWFS_MakeDir(&fs, "/PIO");
    }
    uint8_t back[kRecord];
    for (auto _ : state) {
        int h = HWFS_Open(&fs, "/PIO/3.pio", "w");
        HWFS_Write(&fs, h, record.data(), kRecord);
        HWFS_Close(&fs, h);
        h = HWFS_Open(&fs, "/PIO/3.pio", "r");
        HWFS_Read(&fs, h, back, kRecord);
        HWFS_Close(&fs, h);
        benchmark::DoNotOptimize(back);
    }
    FileEEPROM_Dispose(&eeprom);
    // Removed after the EEPROM is disposed, so the next run starts without an old image.
    unlink(path.c_str());
}
BENCHMARK(BM_HWFS_RecordSaveLoad);

void BM_stdio_RecordSaveLoad(benchmark::State& state)
{
    const auto record = vb::Pattern(kRecord);
    std::string path = Folder() + "/3.pio";
    uint8_t back[kRecord];
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(record.data(), 1, kRecord, f);
        // Closing flushes the stdio buffer, without which the read below could miss the record.
        fclose(f);
        f = fopen(path.c_str(), "rb");
        size_t n = fread(back, 1, kRecord, f);
        fclose(f);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(back);
    }
    unlink(path.c_str());
}
BENCHMARK(BM_stdio_RecordSaveLoad);

VORN_RATIO("BM_HWFS_RecordSaveLoad", "BM_stdio_RecordSaveLoad");

}  // namespace
