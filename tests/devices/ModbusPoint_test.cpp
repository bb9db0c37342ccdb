/*
 * Checks the conversion between 16-bit register words and typed values in both directions, and the
 * reading of JSON point entries. A read joins the words as the combine mode says, then multiplies
 * by the scale and adds the offset; a write undoes this and splits the result again. The
 * conversion tests need only a bare point, while the entry tests run in a virtual world because
 * the reader creates points on a device.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/ModbusPoint.h"
#include "support/Virtual.h"

namespace {

using vt::Text;
using vt::Val;

// A record over a stand-alone point of the given type, with its words set.
struct Codec {
    // mp points to this member, so a Codec must not be copied: the copy would still refer to the
    // point of the first one.
    VirtualPoint vp{};
    ModbusPoint mp{};
    Codec(uint8_t type, const char* mode, std::vector<uint16_t> words, double scale = 1, double offset = 0)
    {
        // The point's type decides what a read produces, whatever the combine mode.
        vp.value.type = type;
        mp.point = &vp;
        mp.combine = ModbusCombine_Parse(mode);
        mp.scale = scale;
        mp.offset = offset;
        // Taken from the mode, not from the number of words given. Words left out stay 0, so {0}
        // is enough for a mode of four registers.
        mp.registerCount = ModbusCombine_RegisterCount(mp.combine);
        for (size_t i = 0; i < words.size(); i++)
            mp.registers[i].value = words[i];
    }
    std::string Read()
    {
        ComValue v;
        ModbusPoint_CombineToComValue(&mp, &v);
        return Text(v);
    }
    std::vector<uint16_t> Write(const char* text)
    {
        ComValue v = Val(text);
        // Four words are what the widest modes need. Only the first registerCount of them are
        // returned.
        uint16_t w[4];
        ModbusPoint_DecomposeFromComValue(&mp, &v, w);
        return std::vector<uint16_t>(w, w + mp.registerCount);
    }
};

TEST(ModbusCodec, ModesWithHandVectors)
{
    // The _be modes put the high word first and the _le modes the low word: {1, 2} is 1 * 65536 +
    // 2 = 65538 in one and 2 * 65536 + 1 = 131073 in the other. With scale 0.5 and offset 10 the
    // word 100 reads as 100 * 0.5 + 10 = 60.
    struct Row {
        uint8_t type;
        const char* mode;
        std::vector<uint16_t> words;
        double scale, offset;
        const char* value;
    } rows[] = {
        {ComValue_Type_UI32, "uint32_be", {0x0001, 0x0002}, 1, 0, "UI32(65538)"},
        {ComValue_Type_UI32, "uint32_le", {0x0001, 0x0002}, 1, 0, "UI32(131073)"},
        {ComValue_Type_FLOAT, "raw16s", {0xFFFF}, 0.1, 0, "FLOAT(-0.10)"},
        {ComValue_Type_FLOAT, "raw16", {0xFFFF}, 0.1, 0, "FLOAT(6553.50)"},
        {ComValue_Type_FLOAT, "float32_be", {0x4148, 0x0000}, 1, 0, "FLOAT(12.50)"},
        {ComValue_Type_FLOAT, "float32_le", {0x0000, 0x4148}, 1, 0, "FLOAT(12.50)"},
        {ComValue_Type_UI16, "raw16", {100}, 0.5, 10, "UI16(60)"},
        {ComValue_Type_I32, "int32_be", {0xFFFF, 0xFFFE}, 1, 0, "I32(-2)"},
        {ComValue_Type_I32, "int32_le", {0xFFFE, 0xFFFF}, 1, 0, "I32(-2)"},
        {ComValue_Type_UI64, "uint64_be", {0x0123, 0x4567, 0x89AB, 0xCDEF}, 1, 0, "UI64(81985529216486895)"},
        {ComValue_Type_UI64, "uint64_le", {0xCDEF, 0x89AB, 0x4567, 0x0123}, 1, 0, "UI64(81985529216486895)"},
        {ComValue_Type_I64, "int64_be", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFD}, 1, 0, "I64(-3)"},
        {ComValue_Type_I64, "int64_le", {0xFFFD, 0xFFFF, 0xFFFF, 0xFFFF}, 1, 0, "I64(-3)"},
        {ComValue_Type_DOUBLE, "float64_be", {0x4037, 0x4000, 0x0000, 0x0000}, 1, 0, "DOUBLE(23.2500)"},  // 23.25
        {ComValue_Type_DOUBLE, "float64_le", {0x0000, 0x0000, 0x4000, 0x4037}, 2, 1, "DOUBLE(47.5000)"},
        {ComValue_Type_BOOL, "raw16", {1}, 1, 0, "BOOL(True)"},
        {ComValue_Type_BOOL, "raw16", {0}, 1, 0, "BOOL(False)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        Codec c(r.type, r.mode, r.words, r.scale, r.offset);
        EXPECT_EQ(c.Read(), r.value);
        // For that row the write computes (60 - 10) / 0.5 = 100.
        EXPECT_EQ(c.Write(r.value), r.words);  // the exact inverse
    }
}

TEST(ModbusCodec, PrecisionRoundingAndClamping)
{
    EXPECT_EQ(Codec(ComValue_Type_BOOL, "raw16", {2}).Read(), "BOOL(True)");  // any word of at least 1
    // 16777217 does not fit a float.
    EXPECT_EQ(Codec(ComValue_Type_UI32, "uint32_be", {0x0100, 0x0001}).Read(), "UI32(16777217)");
    // 16777217 is 2^24 + 1, the first whole number a float has to round, so the value may not pass
    // through one on its way.
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "uint32_be", {0x0100, 0x0001}).Read(), "DOUBLE(16777217.0000)");
    // 64-bit results land in the point's own type.
    EXPECT_EQ(Codec(ComValue_Type_I32, "int64_le", {0xFFFD, 0xFFFF, 0xFFFF, 0xFFFF}).Read(), "I32(-3)");
    // The low word comes first, so this is 0x01000001, or 16777217, times 2.
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "int64_le", {0x0001, 0x0100, 0, 0}, 2).Read(), "DOUBLE(33554434.0000)");
    EXPECT_EQ(Codec(ComValue_Type_I64, "int64_le", {0x0001, 0x0100, 0, 0}, 2).Read(), "I64(33554434)");
    // Writes round to nearest, clamp, and undo scale and offset in every mode.
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "raw16", {0}, 0.1).Write("DOUBLE(21.3)"), std::vector<uint16_t>{213});
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "raw16", {0}).Write("DOUBLE(-5)"), std::vector<uint16_t>{0});
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "raw16", {0}).Write("DOUBLE(70000)"), std::vector<uint16_t>{0xFFFF});
    // The signed mode stops at -32768, which is 0x8000; the unsigned one above stops at 0 and
    // 0xFFFF.
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "raw16s", {0}).Write("DOUBLE(-40000)"), std::vector<uint16_t>{0x8000});
    // 700.5 / 0.01 is 70050, or 0x000111A2.
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "uint32_be", {0}, 0.01).Write("DOUBLE(700.5)"),
              (std::vector<uint16_t>{0x0001, 0x11A2}));
    EXPECT_EQ(Codec(ComValue_Type_DOUBLE, "uint32_be", {0}, 0.01).Read(), "DOUBLE(0.0000)");
    EXPECT_EQ(Codec(ComValue_Type_UI64, "uint64_be", {0}).Write("UI64(18446744073709551615)"),
              (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
    // This is -(2^53 + 1), which a double cannot hold. The exact words come out only if the whole
    // way is done in integers.
    EXPECT_EQ(Codec(ComValue_Type_I64, "int64_be", {0}).Write("I64(-9007199254740993)"),
              (std::vector<uint16_t>{0xFFDF, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(Codec(ComValue_Type_I64, "int64_le", {0}).Write("I64(-9007199254740993)"),
              (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFDF}));
}

TEST(ModbusCodec, SplitAfterCombineGivesTheWordsBack)
{
    for (const char* mode : {"raw16", "float32_be", "float32_le", "float64_be"})
        for (uint32_t seed = 1; seed < 2000; seed += 37) {
            // The products are cut to 16 bits, which spreads the bits over all four words.
            std::vector<uint16_t> words = {(uint16_t)(seed * 7919), (uint16_t)(seed * 104729), (uint16_t)(seed * 31),
                                           (uint16_t)seed};
            if (mode[0] == 'f' && mode[5] == '3') {  // keep the float finite: exponent bits not all ones
                // The high word is the first in _be and the second in _le. Clearing its bit 14
                // keeps the exponent from being all ones, as in infinity and NaN, whose bits need
                // not survive the conversions.
                words[mode[8] == 'b' ? 0 : 1] &= 0x3FFF;
            }
            // For "raw16" index 5 is the terminating zero, so neither condition applies to it.
            if (mode[5] == '6')
                words[0] &= 0x3FFF;
            Codec c(mode[0] == 'r'   ? ComValue_Type_UI16
                    : mode[5] == '3' ? ComValue_Type_FLOAT
                                     : ComValue_Type_DOUBLE,
                    mode, words);
            ComValue v;
            ModbusPoint_CombineToComValue(&c.mp, &v);
            uint16_t back[4];
            ModbusPoint_DecomposeFromComValue(&c.mp, &v, back);
            // Words beyond registerCount are not compared, since a narrower mode need not set
            // them.
            for (int i = 0; i < c.mp.registerCount; i++)
                ASSERT_EQ(back[i], words[i]) << mode << " " << seed << " word " << i;
        }
}

struct Entries : vt::VirtualWorld {};

TEST_F(Entries, ReadingPointEntries)
{
    VirtualDevice* dev = Device(R"J({"id":"0a0a0a0a-1111-4222-8333-444455556666","name":"M","data":{}})J");
    // Numbers may come as texts, and fields may be missing. "Both" gives an address of its own as
    // well as a register list.
    std::string list = R"J([
        {"name":"Defaults","type":2},
        {"type":2},
        {"name":"Both","type":3,"combine":"uint32_be","modbus_address":7,
         "registers":[{"function":4,"address":"10"},{"address":11.9}],"scale":"0","offset":"2.5","poll_interval":"250"},
        {"name":"Five","type":11,"combine":"float64_be","registers":[{},{},{},{},{"address":99}]},
        {"name":"Short","type":3,"combine":"uint32_le","registers":[{"address":5}]},
        {"name":"Odd","combine":"bogus"}])J";
    json_t* entries = json_loads(list.c_str(), 0, nullptr);
    ModbusPoint points[MODBUSPOINT_MAX];
    int count = 0;
    vt::CaptureStdout out;
    // Five of the six entries count, as the one without a name is skipped. The last argument picks
    // the master's texts and defaults; false picks the slave's.
    EXPECT_EQ(ModbusPoint_ReadEntries(dev, entries, points, &count, true), 5);
    std::string log = out.Take();
    EXPECT_NE(log.find("ModbusMasterDevice: Max registers per point reached for 'Five'\n"), std::string::npos);
    // A point with too few registers is reported but kept.
    EXPECT_NE(log.find("ModbusMasterDevice: Point 'Short' combine mode expects 2 registers but got 1\n"),
              std::string::npos);
    EXPECT_NE(log.find("ModbusCombine_Parse: Unknown combine mode 'bogus', defaulting to raw16\n"), std::string::npos);
    const ModbusPoint& d = points[0];
    // 0 is raw16, the mode used when none is given.
    EXPECT_EQ(d.combine, 0);
    EXPECT_EQ(d.scale, 1);
    EXPECT_EQ(d.pollInterval, 1000);
    EXPECT_EQ(d.registerCount, 1);
    EXPECT_EQ(d.registers[0].function, 3);
    EXPECT_EQ(d.registers[0].address, 0);
    const ModbusPoint& b = points[1];
    // The register list wins over modbus_address, so the 7 is not used.
    EXPECT_EQ(b.registerCount, 2);
    EXPECT_EQ(b.registers[0].function, 4);
    EXPECT_EQ(b.registers[0].address, 10);
    EXPECT_EQ(b.registers[1].function, 3);
    // The fraction of 11.9 is cut off, not rounded.
    EXPECT_EQ(b.registers[1].address, 11);
    // A scale of 0 is replaced by 1, since a write has to divide by it.
    EXPECT_EQ(b.scale, 1);
    EXPECT_EQ(b.offset, 2.5);
    EXPECT_EQ(b.pollInterval, 250);
    // The fifth register, at address 99, was dropped, which is why looking it up below finds
    // nothing.
    EXPECT_EQ(points[2].registerCount, 4);

    // The short point reads with its missing word as 0, once its one register is ready.
    int index = -1;
    ModbusPoint* s = ModbusPoint_FindRegister(points, count, 3, 5, &index);
    ASSERT_EQ(s, &points[3]);
    EXPECT_FALSE(ModbusPoint_AllRegistersReady(s));
    // Function 3, address 5, value 7, and ready. In uint32_le the first register is the low word,
    // so the missing high word leaves 7.
    s->registers[0] = {3, 5, 7, 1};
    EXPECT_TRUE(ModbusPoint_AllRegistersReady(s));
    ComValue v;
    ModbusPoint_CombineToComValue(s, &v);
    EXPECT_EQ(Text(v), "UI32(7)");
    EXPECT_EQ(ModbusPoint_FindRegister(points, count, 3, 99, &index), nullptr);

    // The slave's texts, and the 65th entry ends the list.
    json_decref(entries);
    std::string many = "[";
    // 70 entries, each without registers. They get a single default register where uint32_be
    // expects two, which brings the message for P0.
    for (int i = 0; i < 70; i++)
        many += std::string(i ? "," : "") + R"J({"name":"P)J" + std::to_string(i) + R"J(","combine":"uint32_be"})J";
    entries = json_loads((many + "]").c_str(), 0, nullptr);
    // Still holds the number from the first list.
    count = 0;
    EXPECT_EQ(ModbusPoint_ReadEntries(dev, entries, points, &count, false), 64);
    log = out.Take();
    EXPECT_NE(log.find("ModbusSlaveDevice: Max points reached\n"), std::string::npos);
    EXPECT_NE(log.find("ModbusSlaveDevice: Point 'P0' combine mode expects 2 register(s) but got 1\n"),
              std::string::npos);
    // The master's default was 1000; a slave's point gets no interval.
    EXPECT_EQ(points[0].pollInterval, 0);
    json_decref(entries);
}

}  // namespace
