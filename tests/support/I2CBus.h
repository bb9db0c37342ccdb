#pragma once
// A simulated I2C bus behind the BoardIO line hooks: it decodes START,
// repeated START, STOP, bytes and acknowledges from the SDA and SCL changes,
// drives acknowledges and read bits for the chip models attached to it, and
// writes a trace such as "S a0+ 00+ 3c+ Sr a1+ 12+ 34- P" (+ acked, - not).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hardware/BoardIO.h"

namespace vt {

// A chip on the bus. Start answers its address (acknowledge or not); Write
// takes a byte the master sent (acknowledge or not); Read gives the next byte.
struct I2CChip {
    virtual ~I2CChip() = default;
    virtual bool Start(bool read) { return true; }
    virtual bool Write(uint8_t byte) { return true; }
    virtual uint8_t Read() { return 0xFF; }
    virtual void Stop() {}
};

class I2CBus {
public:
    I2CBus();                                     // installs its hooks
    ~I2CBus();                                    // restores the defaults
    void Attach(uint8_t address, I2CChip* chip);  // address byte, bit 0 clear
    std::string trace;                            // every transaction so far, transactions separated by " | "
    std::set<int> delays;                         // delay cycle counts seen since the last Clear
    int brackets = 0;                             // bracket hook calls
    void Clear()
    {
        trace.clear();
        delays.clear();
        brackets = 0;
    }
    bool Idle() const { return state_ == State::Idle; }
    BoardIO& Hooks() { return io_; }  // the installed record, for the hooks other than the lines

private:
    enum class State { Idle, Address, Data, AckOut, Send, AckIn, Ignore };
    void Drive(int sda, int scl);
    void Emit(const std::string& token);
    void Receive();
    void LoadSend();
    static void SdaHook(int level);
    static void SclHook(int level);
    static int ReadHook();
    static void BracketHook();
    static void DelayHook(int cycles);

    BoardIO io_;
    std::map<uint8_t, I2CChip*> chips_;
    I2CChip* chip_ = nullptr;
    State state_ = State::Idle;
    bool reading_ = false, slaveLow_ = false, ackGiven_ = false, masterAck_ = false;
    int masterSda_ = 1, scl_ = 1, bits_ = 0;
    uint8_t byte_ = 0;
    static I2CBus* current_;
};

// A serial EEPROM: 16-bit address pointer, 64-byte pages that wrap inside the
// page, a write cycle after STOP during which it acknowledges nothing.
struct EEPROMChip : I2CChip {
    explicit EEPROMChip(size_t size = 65536) : memory(size, 0xFF) {}
    std::vector<uint8_t> memory;
    int busyPolls = 2;                             // addresses refused after each write; -1 for ever
    int failAfterWrites = -1;                      // refuse every byte after this many committed writes
    int writes = 0;                                // committed write cycles
    std::vector<std::pair<uint16_t, int>> chunks;  // (address, length) of each read or write

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

private:
    int busy_ = 0, phase_ = 0, pending_ = 0;
    uint16_t pointer_ = 0, start_ = 0;
    std::vector<uint8_t> page_;
    bool readingNow_ = false;
    int readCount_ = 0;
};

}  // namespace vt
