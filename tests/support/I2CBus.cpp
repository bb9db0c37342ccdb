#include "support/I2CBus.h"

#include <cstdio>

namespace vt {

I2CBus* I2CBus::current_ = nullptr;

I2CBus::I2CBus()
{
    io_ = *BoardIO_Defaults();
    io_.sda = SdaHook;
    io_.scl = SclHook;
    io_.sdaRead = ReadHook;
    io_.i2cBracket = BracketHook;
    io_.delay = DelayHook;
    current_ = this;
    BoardIO_Set(&io_);
}

I2CBus::~I2CBus()
{
    BoardIO_Set(nullptr);
    current_ = nullptr;
}

void I2CBus::Attach(uint8_t address, I2CChip* chip) { chips_[address & 0xFE] = chip; }

void I2CBus::Emit(const std::string& token)
{
    if (!trace.empty() && token != "S")
        trace += ' ';
    else if (!trace.empty())
        trace += " | ";
    trace += token;
}

static std::string HexByte(uint8_t b, bool ack)
{
    char text[8];
    snprintf(text, sizeof text, "%02x%c", b, ack ? '+' : '-');
    return text;
}

// A byte from the master is complete at the eighth falling clock edge.
void I2CBus::Receive()
{
    bool ack = false;
    if (state_ == State::Address) {
        auto it = chips_.find(byte_ & 0xFE);
        chip_ = it == chips_.end() ? nullptr : it->second;
        reading_ = byte_ & 1;
        ack = chip_ && chip_->Start(reading_);
    } else if (chip_) {
        ack = chip_->Write(byte_);
    }
    Emit(HexByte(byte_, ack));
    ackGiven_ = ack;
    slaveLow_ = ack;
    state_ = ack ? State::AckOut : State::Ignore;
}

void I2CBus::LoadSend()
{
    byte_ = chip_->Read();
    bits_ = 0;
    slaveLow_ = !(byte_ & 0x80);
    state_ = State::Send;
}

void I2CBus::Drive(int sda, int scl)
{
    int line = (slaveLow_ ? 0 : 1) & masterSda_;
    int newLine = (slaveLow_ ? 0 : 1) & sda;
    if (scl_ && scl && line != newLine) {  // SDA moving under a high clock
        masterSda_ = sda;
        if (!newLine) {  // START or repeated START
            bool repeated = state_ != State::Idle;
            Emit(repeated ? "Sr" : "S");
            state_ = State::Address;
            bits_ = 0;
            byte_ = 0;
            slaveLow_ = false;
        } else {  // STOP
            Emit("P");
            if (chip_)
                chip_->Stop();
            chip_ = nullptr;
            state_ = State::Idle;
            slaveLow_ = false;
        }
        return;
    }
    masterSda_ = sda;
    bool rising = !scl_ && scl, falling = scl_ && !scl;
    scl_ = scl;
    int level = (slaveLow_ ? 0 : 1) & masterSda_;
    if (rising) {
        if (state_ == State::Address || state_ == State::Data) {
            byte_ = uint8_t(byte_ << 1 | level);
            bits_++;
        } else if (state_ == State::AckIn) {
            masterAck_ = level == 0;
        }
        return;
    }
    if (!falling)
        return;
    switch (state_) {
    case State::Address:
    case State::Data:
        if (bits_ == 8)
            Receive();
        break;
    case State::AckOut:
        slaveLow_ = false;
        if (reading_) {
            LoadSend();
        } else {
            state_ = State::Data;
            bits_ = 0;
            byte_ = 0;
        }
        break;
    case State::Send:
        if (++bits_ < 8) {
            slaveLow_ = !((byte_ << bits_) & 0x80);
        } else {
            slaveLow_ = false;
            state_ = State::AckIn;
            masterAck_ = false;
        }
        break;
    case State::AckIn:
        Emit(HexByte(byte_, masterAck_));
        if (masterAck_)
            LoadSend();
        else
            state_ = State::Ignore;
        break;
    default: break;
    }
}

void I2CBus::SdaHook(int level) { current_->Drive(level ? 1 : 0, current_->scl_); }
void I2CBus::SclHook(int level) { current_->Drive(current_->masterSda_, level ? 1 : 0); }
int I2CBus::ReadHook() { return (current_->slaveLow_ ? 0 : 1) & current_->masterSda_; }
void I2CBus::BracketHook() { current_->brackets++; }
void I2CBus::DelayHook(int cycles) { current_->delays.insert(cycles); }

bool EEPROMChip::Start(bool read)
{
    if (busy_ > 0) {
        busy_--;
        return false;
    }
    if (busy_ < 0)
        return false;
    if (read) {
        readingNow_ = true;
        readCount_ = 0;
        start_ = pointer_;
    } else {
        phase_ = 0;
        pending_ = 0;
        page_.clear();
    }
    return true;
}

bool EEPROMChip::Write(uint8_t byte)
{
    if (failAfterWrites >= 0 && writes >= failAfterWrites)
        return false;
    if (phase_ == 0) {
        pointer_ = uint16_t(byte << 8);
        phase_ = 1;
    } else if (phase_ == 1) {
        pointer_ = uint16_t(pointer_ | byte);
        start_ = pointer_;
        phase_ = 2;
    } else {
        page_.push_back(byte);
    }
    return true;
}

uint8_t EEPROMChip::Read()
{
    uint8_t b = memory[pointer_ % memory.size()];
    pointer_ = uint16_t(pointer_ + 1);
    readCount_++;
    return b;
}

void EEPROMChip::Stop()
{
    if (readingNow_) {
        chunks.emplace_back(start_, readCount_);
        readingNow_ = false;
        return;
    }
    if (phase_ == 2 && !page_.empty()) {
        uint16_t base = uint16_t(start_ & ~63u);
        for (size_t i = 0; i < page_.size(); i++)
            memory[(base + ((start_ + i) & 63)) % memory.size()] = page_[i];
        chunks.emplace_back(start_, int(page_.size()));
        writes++;
        busy_ = busyPolls;
    }
    phase_ = 0;
    page_.clear();
}

}  // namespace vt
