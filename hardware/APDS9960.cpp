/*
 * Drives the sensor through register reads and writes on a bus the caller attaches. The traffic
 * passes through APDS9960_read and APDS9960_write, which do nothing while the reader or writer is
 * unset. Settings that share a register are merged into its shadow in the record and written as a
 * whole byte, so the shadow has to match the chip or a neighbouring setting is overwritten. The
 * order is Initialize, attach the bus, Begin, then switch on the wanted functions. Gesture reading
 * also keeps direction counters in the record from one sample to the next.
 */
#include "hardware/APDS9960.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "hardware/BoardIO.h"

namespace {

// Register addresses. The four colour words lie two apart from CDATAL on, each named by its low
// byte, which is why they are read with APDS9960_read16R.
enum : uint8_t {
    ENABLE = 0x80,
    ATIME = 0x81,
    AILTL = 0x84,
    AILTH = 0x85,
    AIHTL = 0x86,
    AIHTH = 0x87,
    PILT = 0x89,
    PIHT = 0x8B,
    PERS = 0x8C,
    PPULSE = 0x8E,
    CONTROL = 0x8F,
    CONFIG2 = 0x90,
    ID = 0x92,
    STATUS = 0x93,
    CDATAL = 0x94,
    RDATAL = 0x96,
    GDATAL = 0x98,
    BDATAL = 0x9A,
    PDATA = 0x9C,
    GPENTH = 0xA0,
    GCONF1 = 0xA2,
    GCONF2 = 0xA3,
    GOFFSET_U = 0xA4,
    GOFFSET_D = 0xA5,
    GPULSE = 0xA6,
    GOFFSET_L = 0xA7,
    GOFFSET_R = 0xA9,
    GCONF3 = 0xAA,
    GCONF4 = 0xAB,
    GFLVL = 0xAE,
    GSTATUS = 0xAF,
    AICLEAR = 0xE7,
    GFIFO_U = 0xFC,
};
// Bits of the ENABLE register, gathered in the enable shadow so that switching one function leaves
// the others as they are.
enum : uint8_t { PON = 1, AEN = 2, PEN = 4, AIEN = 16, PIEN = 32, GEN = 64 };

// Replaces only the bits under mask; a value too wide for the field is cut off. With shadow 0x01,
// mask 0x0C, shift 2 and value 2 the result is 0x09.
void Field(uint8_t& shadow, uint8_t mask, int shift, unsigned value)
{
    shadow = uint8_t((shadow & ~mask) | ((value << shift) & mask));
}

void Flag(uint8_t& shadow, uint8_t bit, bool on) { shadow = uint8_t(on ? shadow | bit : shadow & ~bit); }

// The mask keeps bit 7 of the register zero whatever the shadow holds.
void WriteEnable(APDS9960* d) { APDS9960_write8(d, ENABLE, d->enable & 0x7F); }
void WriteControl(APDS9960* d) { APDS9960_write8(d, CONTROL, d->control); }

float powf_(float base, float exponent) { return float(std::pow(double(base), double(exponent))); }

// A float result as unsigned 16 bits: 0 when it is not finite or outside 0..65535.
uint16_t ToU16(float value) { return std::isfinite(value) && value >= 0.0f && value < 65536.0f ? uint16_t(value) : 0; }

}  // namespace

// Returns 0 without touching the buffer when no reader is set, so callers preset their buffers to
// get a defined value.
int APDS9960_read(APDS9960* d, uint8_t reg, uint8_t* buffer, int length)
{
    if (!d->reader)
        return 0;
    // Lives until the function returns and so spans the whole transfer.
    I2C_SlowScope slow;
    // The length is taken modulo 256: 255 passes unchanged, 256 becomes 0.
    return I2C_ReadBuffer(d->bus, d->address, reg, 1, buffer, length % 256);
}

int APDS9960_write(APDS9960* d, uint8_t reg, const uint8_t* data, int length)
{
    if (!d->writer)
        return 0;
    I2C_SlowScope slow;
    return I2C_WriteBuffer(d->bus, d->address, reg, 1, data, length % 256);
}

uint8_t APDS9960_read8(APDS9960* d, uint8_t reg)
{
    // The bus result is dropped here; a read that delivers nothing shows up as the value 0.
    uint8_t b = 0;
    APDS9960_read(d, reg, &b, 1);
    return b;
}

uint16_t APDS9960_read16(APDS9960* d, uint8_t reg)
{
    uint8_t b[2] = {};
    APDS9960_read(d, reg, b, 2);
    return uint16_t(b[0] << 8 | b[1]);
}

uint16_t APDS9960_read16R(APDS9960* d, uint8_t reg)
{
    uint8_t b[2] = {};
    APDS9960_read(d, reg, b, 2);
    return uint16_t(b[1] << 8 | b[0]);
}

uint32_t APDS9960_read32(APDS9960* d, uint8_t reg)
{
    uint8_t b[4] = {};
    APDS9960_read(d, reg, b, 4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

int APDS9960_write8(APDS9960* d, uint8_t reg, uint8_t value) { return APDS9960_write(d, reg, &value, 1); }

void APDS9960_Initialize(APDS9960* d, uint8_t address)
{
    // Clears the bus, writer and reader as well as the shadows, so these must be attached after
    // this call and before Begin.
    memset(d, 0, sizeof *d);
    d->address = address;
}

void APDS9960_Delay(uint32_t ms) { BoardIO_Get().waitMs(ms); }

void APDS9960_enable(APDS9960* d, bool on) { Flag(d->enable, PON, on), WriteEnable(d); }
void APDS9960_enableProximity(APDS9960* d, bool on) { Flag(d->enable, PEN, on), WriteEnable(d); }
void APDS9960_enableColor(APDS9960* d, bool on) { Flag(d->enable, AEN, on), WriteEnable(d); }
void APDS9960_enableColorInterrupt(APDS9960* d) { Flag(d->enable, AIEN, true), WriteEnable(d); }
void APDS9960_disableColorInterrupt(APDS9960* d) { Flag(d->enable, AIEN, false), WriteEnable(d); }
void APDS9960_disableProximityInterrupt(APDS9960* d) { Flag(d->enable, PIEN, false), WriteEnable(d); }

// Clears the interrupt after enabling it, so that one already latched is not taken for a new
// event.
void APDS9960_enableProximityInterrupt(APDS9960* d)
{
    Flag(d->enable, PIEN, true);
    WriteEnable(d);
    APDS9960_clearInterrupt(d);
}

void APDS9960_setADCIntegrationTime(APDS9960* d, uint16_t ms)
{
    // The register counts down from 256 in steps of 2.78 ms. For 10 ms this is 252.4, stored as
    // 252, which reads back as 4 steps or 11.12 ms. The clamp makes 0 ms one step (255) and turns
    // times beyond about 711 ms into 256 steps (0).
    float t = 256.0f - float(ms) / 2.78f;
    t = t > 255.0f ? 255.0f : t < 0.0f ? 0.0f : t;
    APDS9960_write8(d, ATIME, uint8_t(t));
}

float APDS9960_getADCIntegrationTime(APDS9960* d) { return float(256 - APDS9960_read8(d, ATIME)) * 2.78f; }

// Shares CONTROL with the proximity gain and the LED drive, so all three go through the same
// shadow; the getters read the chip instead.
void APDS9960_setADCGain(APDS9960* d, uint8_t gain) { Field(d->control, 0x03, 0, gain & 3), WriteControl(d); }
uint8_t APDS9960_getADCGain(APDS9960* d) { return APDS9960_read8(d, CONTROL) & 3; }
void APDS9960_setProxGain(APDS9960* d, uint8_t gain) { Field(d->control, 0x0C, 2, gain & 3), WriteControl(d); }
uint8_t APDS9960_getProxGain(APDS9960* d) { return (APDS9960_read8(d, CONTROL) >> 2) & 3; }

void APDS9960_setProxPulse(APDS9960* d, uint8_t length, int pulses)
{
    // The register holds the count less one in six bits, hence the range 1 to 64. Length 2 with 8
    // pulses gives 0x87.
    pulses = pulses < 1 ? 1 : pulses > 64 ? 64 : pulses;
    d->ppulse = uint8_t((length & 3) << 6 | (pulses - 1));
    APDS9960_write8(d, PPULSE, d->ppulse);
}

void APDS9960_setProximityInterruptThreshold(APDS9960* d, uint8_t low, uint8_t high, uint8_t persistence)
{
    APDS9960_write8(d, PILT, low);
    APDS9960_write8(d, PIHT, high);
    // Persistence sits in the upper four bits and is capped at 7; the lower four bits of the
    // shadow stay as they are.
    Field(d->pers, 0xF0, 4, persistence > 7 ? 7 : persistence);
    APDS9960_write8(d, PERS, d->pers);
}

bool APDS9960_getProximityInterrupt(APDS9960* d)
{
    // Overwrites the same status shadow as APDS9960_colorDataReady; bit 5 is the proximity
    // interrupt.
    d->status = APDS9960_read8(d, STATUS);
    return d->status & 0x20;
}

uint8_t APDS9960_readProximity(APDS9960* d) { return APDS9960_read8(d, PDATA); }

// Sends each limit low byte first: 0x1234 puts 0x34 in the L register and 0x12 in the H register.
void APDS9960_setIntLimits(APDS9960* d, uint16_t low, uint16_t high)
{
    APDS9960_write8(d, AILTL, uint8_t(low));
    APDS9960_write8(d, AILTH, uint8_t(low >> 8));
    APDS9960_write8(d, AIHTL, uint8_t(high));
    APDS9960_write8(d, AIHTH, uint8_t(high >> 8));
}

// Addressing the register is the whole command, so no data byte follows and the data pointer may
// be null.
void APDS9960_clearInterrupt(APDS9960* d) { APDS9960_write(d, AICLEAR, nullptr, 0); }

// Touches two registers: boost goes to CONFIG2, drive to the top bits of CONTROL beside the gains.
// Boost 2 on a cleared shadow writes 0x21.
void APDS9960_setLED(APDS9960* d, uint8_t drive, uint8_t boost)
{
    Field(d->config2, 0x30, 4, boost & 3);
    d->config2 |= 1;  // bit 0 is always set
    APDS9960_write8(d, CONFIG2, d->config2);
    Field(d->control, 0xC0, 6, drive & 3);
    WriteControl(d);
}

void APDS9960_enableGesture(APDS9960* d, bool on)
{
    // Bit 0 of GCONF4 is gesture mode; it is cleared before the engine is switched off in ENABLE.
    // Enabling does not set it.
    if (!on) {
        Flag(d->gconf4, 0x01, false);
        APDS9960_write8(d, GCONF4, d->gconf4);
    }
    Flag(d->enable, GEN, on);
    WriteEnable(d);
    APDS9960_resetCounts(d);
}

void APDS9960_setGestureDimensions(APDS9960* d, uint8_t dims)
{
    Field(d->gconf3, 0x03, 0, dims & 3), APDS9960_write8(d, GCONF3, d->gconf3);
}
void APDS9960_setGestureFIFOThreshold(APDS9960* d, uint8_t t)
{
    Field(d->gconf1, 0xC0, 6, t & 3), APDS9960_write8(d, GCONF1, d->gconf1);
}
void APDS9960_setGestureGain(APDS9960* d, uint8_t g)
{
    // Gain 2 on a cleared shadow writes 0x40; bit 7 is kept out of the register.
    Field(d->gconf2, 0x60, 5, g & 3), APDS9960_write8(d, GCONF2, d->gconf2 & 0x7F);
}
void APDS9960_setGestureProximityThreshold(APDS9960* d, uint8_t t) { APDS9960_write8(d, GPENTH, t); }

void APDS9960_setGestureOffset(APDS9960* d, uint8_t up, uint8_t down, uint8_t left, uint8_t right)
{
    APDS9960_write8(d, GOFFSET_U, up);
    APDS9960_write8(d, GOFFSET_D, down);
    APDS9960_write8(d, GOFFSET_L, left);
    APDS9960_write8(d, GOFFSET_R, right);
}

bool APDS9960_gestureValid(APDS9960* d)
{
    // Keeps two status bits in the shadow, but only bit 0, valid data in the FIFO, decides the
    // result.
    d->gstatus = APDS9960_read8(d, GSTATUS) & 0x03;
    return d->gstatus & 0x01;
}

void APDS9960_resetCounts(APDS9960* d) { d->gestureCount = d->up = d->down = d->left = d->right = 0; }

int APDS9960_Begin(APDS9960* d, uint16_t integrationMs, uint8_t gain)
{
    uint8_t id = APDS9960_read8(d, ID);
    wrintf("APDS9960 ID = %u\r\n", id);
    // Nothing has been written to the chip yet. A missing reader also ends here, as the ID then
    // reads 0.
    if (id != 0xAB)
        return 1;
    APDS9960_resetCounts(d);
    APDS9960_setADCIntegrationTime(d, integrationMs);
    APDS9960_setADCGain(d, gain);
    APDS9960_enableGesture(d, false);
    APDS9960_enableProximity(d, false);
    APDS9960_enableColor(d, false);
    APDS9960_disableColorInterrupt(d);
    APDS9960_disableProximityInterrupt(d);
    APDS9960_clearInterrupt(d);
    // The power cycle comes after the functions and interrupts are off, with 10 ms for each change
    // to settle. Begin leaves only the power bit on, so the caller enables proximity, colour or
    // gesture afterwards.
    APDS9960_enable(d, false);
    APDS9960_Delay(10);
    APDS9960_enable(d, true);
    APDS9960_Delay(10);
    APDS9960_setGestureDimensions(d, 0);
    APDS9960_setGestureFIFOThreshold(d, 1);
    APDS9960_setGestureGain(d, 2);
    APDS9960_setGestureProximityThreshold(d, 50);
    APDS9960_setProxGain(d, 0);
    APDS9960_resetCounts(d);
    d->gpulse = 0xC9;  // GPLEN 3, GPULSE 9
    APDS9960_write8(d, GPULSE, d->gpulse);
    return 0;
}

// Reports a gesture only when a movement on one axis is followed by the opposite one. The counters
// remember the first half, so the sign of the second half names the result.
uint8_t APDS9960_readGesture(APDS9960* d)
{
    uint8_t buffer[256] = {};
    uint64_t lastActivity = 0, start = SystemMonotonicMS(nullptr);
    uint8_t result = APDS9960_NONE;
    for (;;) {
        int upDown = 0, leftRight = 0;
        result = APDS9960_NONE;
        // This exit skips the reset, so a half-seen gesture is still counted at the next call.
        if (!APDS9960_gestureValid(d))
            return APDS9960_NONE;
        APDS9960_Delay(30);
        uint8_t level = APDS9960_read8(d, GFLVL);
        APDS9960_read(d, GFIFO_U, buffer, level);
        // Only the first four bytes decide. With 40, 60, 30, 35 the differences are -20 and -5;
        // the second is within 13 and is ignored as noise.
        int ud = int(buffer[0]) - int(buffer[1]), lr = int(buffer[2]) - int(buffer[3]);
        if (std::abs(ud) > 13)
            upDown += ud;
        if (std::abs(lr) > 13)
            leftRight += lr;
        // A difference of -20 first counts as up; a later +25 then finds up set and gives
        // APDS9960_DOWN.
        if (upDown < 0) {
            if (d->down)
                result = APDS9960_UP;
            else
                d->up++;
        } else if (upDown > 0) {
            if (d->up)
                result = APDS9960_DOWN;
            else
                d->down++;
        }
        // Runs after the vertical test, so a horizontal result replaces a vertical one from the
        // same sample.
        if (leftRight < 0) {
            if (d->right)
                result = APDS9960_LEFT;
            else
                d->left++;
        } else if (leftRight > 0) {
            if (d->left)
                result = APDS9960_RIGHT;
            else
                d->right++;
        }
        uint64_t now = SystemMonotonicMS(nullptr);
        if (upDown || leftRight)
            lastActivity = now;
        // Movement in one direction alone never gives a result: the call still ends, the only thread is not held.
        if (result != APDS9960_NONE || now - lastActivity > 300 || now - start >= APDS9960_GESTURE_LIMIT_MS)
            break;
    }
    APDS9960_resetCounts(d);
    return result;
}

bool APDS9960_colorDataReady(APDS9960* d)
{
    d->status = APDS9960_read8(d, STATUS);
    return d->status & 0x01;
}

void APDS9960_getColorData(APDS9960* d, uint16_t* red, uint16_t* green, uint16_t* blue, uint16_t* clear)
{
    *clear = APDS9960_read16R(d, CDATAL);
    *red = APDS9960_read16R(d, RDATAL);
    *green = APDS9960_read16R(d, GDATAL);
    *blue = APDS9960_read16R(d, BDATAL);
}

// Maps raw colour counts to CIE tristimulus values; Y is the return value because it alone serves
// as the lux figure.
static float XYZ(float r, float g, float b, float* x, float* z)
{
    *x = -0.14282f * r + 1.54924f * g - 0.95641f * b;
    *z = -0.68202f * r + 0.77073f * g + 0.56332f * b;
    return -0.32466f * r + 1.57837f * g - 0.73191f * b;
}

uint16_t APDS9960_calculateColorTemperature(APDS9960*, uint16_t red, uint16_t green, uint16_t blue)
{
    // McCamy's approximation from the chromaticity x, y. Equal counts of 100 give n of about 0.405
    // and roughly 8890 K. All-zero counts divide 0 by 0, and ToU16 turns that NaN into 0.
    float x, z, y = XYZ(red, green, blue, &x, &z);
    float xc = x / (x + y + z), yc = y / (x + y + z);
    float n = (xc - 0.3320f) / (0.1858f - yc);
    return ToU16(449.0f * powf_(n, 3) + 3525.0f * powf_(n, 2) + 6823.3f * n + 5520.33f);
}

uint16_t APDS9960_calculateLux(APDS9960*, uint16_t red, uint16_t green, uint16_t blue)
{
    float x, z;
    // Counts of 100 each give 52.18, returned as 52. A strongly blue reading can make Y negative,
    // which is returned as 0.
    return ToU16(XYZ(red, green, blue, &x, &z));
}
