#pragma once
// Chip models for the simulated I2C bus, written from the chips' register
// descriptions: a generic register file with a 1-byte register pointer, and
// the clock chips as BCD register files that tick on the fake clock.
#include <cstdint>
#include <ctime>
#include <vector>

#include "support/I2CBus.h"
#include "support/Support.h"

namespace vt {

// First byte of a write sets the register pointer, later bytes fill registers
// from it; reads go on from the pointer. Every byte written is kept in `written`.
struct RegisterChip : I2CChip {
    std::vector<uint8_t> regs = std::vector<uint8_t>(256, 0);
    std::vector<uint8_t> written;
    uint8_t pointer = 0;
    bool present = true;
    bool Start(bool read) override
    {
        first_ = !read;
        if (read)
            BeforeRead();
        return present;
    }
    bool Write(uint8_t byte) override
    {
        written.push_back(byte);
        if (first_)
            pointer = byte, first_ = false;
        else
            Store(pointer++, byte);
        return true;
    }
    uint8_t Read() override { return regs[pointer++]; }
    virtual void Store(uint8_t reg, uint8_t byte) { regs[reg] = byte; }
    virtual void BeforeRead() {}

private:
    bool first_ = false;
};

// A clock keeping UTC in BCD registers 0-6, years from 2000, the month's bit 7
// as the century when `century`. Its seconds run on the fake wall clock.
struct ClockChip : RegisterChip {
    FakeClock* clock = nullptr;
    bool century = true;
    int64_t offsetMs = 0;    // chip time minus fake wall time
    bool frozen = false;     // registers read back as stored, no ticking
    int tickAfterWrite = 0;  // seconds the chip runs on between a write and the next read

    static uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }
    static int Unbcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
    void SetTime(int64_t epochS) { offsetMs = epochS * 1000 - int64_t(clock->Wall()); }
    int64_t Now() const { return (int64_t(clock->Wall()) + offsetMs) / 1000; }
    void BeforeRead() override
    {
        if (frozen)
            return;
        time_t t = Now() + tickAfterWrite;
        tickAfterWrite = 0;
        struct tm tm;
        gmtime_r(&t, &tm);
        int year = tm.tm_year - 100;
        regs[0] = Bcd(tm.tm_sec), regs[1] = Bcd(tm.tm_min), regs[2] = Bcd(tm.tm_hour);
        regs[4] = Bcd(tm.tm_mday), regs[6] = Bcd(year % 100);
        regs[5] = uint8_t(Bcd(tm.tm_mon + 1) | (century && year >= 100 ? 0x80 : 0));
    }
    void Store(uint8_t reg, uint8_t byte) override
    {
        regs[reg] = byte;
        if (reg == 6 && !frozen) {  // the time registers are complete
            struct tm tm = {};
            tm.tm_sec = Unbcd(regs[0]), tm.tm_min = Unbcd(regs[1]), tm.tm_hour = Unbcd(regs[2]);
            tm.tm_mday = Unbcd(regs[4]), tm.tm_mon = Unbcd(regs[5] & 0x1F) - 1;
            tm.tm_year = 100 + Unbcd(regs[6]) + (century && (regs[5] & 0x80) ? 100 : 0);
            SetTime(timegm(&tm));
        }
    }
};

// An OLED controller's command decoder and display RAM. The SSD1306 form
// writes data in horizontal addressing inside its column and page window; the
// SH1106 form has 132 columns per page, page addressing, and shows 2..129.
struct OLEDChip : I2CChip {
    explicit OLEDChip(bool sh1106) : sh1106(sh1106) {}
    bool sh1106;
    uint8_t ram[8][132] = {};
    std::vector<uint8_t> commands;  // every command byte with its arguments, in order
    int dataWrites = 0;             // data transactions
    int page = 0, column = 0, colStart = 0, colEnd = 127, pageStart = 0, pageEnd = 7;

    // The visible 128 x 64 picture in the frame buffer's layout.
    std::vector<uint8_t> Frame() const
    {
        std::vector<uint8_t> f(1024);
        for (int p = 0; p < 8; p++)
            for (int x = 0; x < 128; x++)
                f[p * 128 + x] = ram[p][x + (sh1106 ? 2 : 0)];
        return f;
    }
    bool Start(bool) override
    {
        control_ = -1;
        return true;
    }
    bool Write(uint8_t b) override
    {
        if (control_ < 0) {
            control_ = b;
            return true;
        }
        if (control_ == 0x40) {
            Data(b);
            return true;
        }
        Command(b);
        return true;
    }
    void Stop() override
    {
        if (control_ == 0x40)
            dataWrites++;
    }

private:
    int control_ = -1, pending_ = 0;
    uint8_t current_ = 0;
    std::vector<uint8_t> args_;
    static int Args(uint8_t c)
    {
        switch (c) {
        case 0x81:
        case 0x8D:
        case 0xA8:
        case 0xD3:
        case 0xD5:
        case 0xD9:
        case 0xDA:
        case 0xDB:
        case 0x20: return 1;
        case 0x21:
        case 0x22: return 2;
        default: return 0;
        }
    }
    void Command(uint8_t b)
    {
        commands.push_back(b);
        if (pending_) {
            args_.push_back(b);
            if (--pending_ == 0)
                Apply();
            return;
        }
        current_ = b;
        args_.clear();
        pending_ = Args(b);
        if (!pending_)
            Apply();
    }
    void Apply()
    {
        uint8_t c = current_;
        if (c == 0x21)
            colStart = column = args_[0], colEnd = args_[1];
        else if (c == 0x22)
            pageStart = page = args_[0] & 7, pageEnd = args_[1] & 7;
        else if (c >= 0xB0 && c <= 0xB7)
            page = c - 0xB0;
        else if (c <= 0x0F)
            column = (column & 0xF0) | c;
        else if (c >= 0x10 && c <= 0x1F)
            column = (column & 0x0F) | (c - 0x10) << 4;
    }
    void Data(uint8_t b)
    {
        int width = sh1106 ? 132 : 128;
        if (column < width)
            ram[page][column] = b;
        if (sh1106) {
            column++;
            return;
        }
        if (++column > colEnd) {
            column = colStart;
            page = page >= pageEnd ? pageStart : page + 1;
        }
    }
};

}  // namespace vt
