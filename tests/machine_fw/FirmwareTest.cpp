// SPDX-License-Identifier: GPL-3.0-or-later
// Our own unit firmware running in the whole machine: boot, keys, display,
// LEDs, NOVRAM, MIDI, program hook and the DSP's echo.

#include "UnitFirmware.h"

#include <algorithm>
#include <map>
#include <set>

using namespace fw;

namespace
{

const std::vector<uint8_t>& exerciser()
{
    static const std::vector<uint8_t> image = readFile (CALYXOR_FW_EXERCISER);
    return image;
}

uint64_t digitAge (const Unit& u, int d) { return u.m->cpu.cycles - u.m->board.digitTime[d]; }

// Runs ms milliseconds and gives the largest latch age seen at any tick.
uint64_t worstDigitAge (Unit& u, int ms)
{
    uint64_t worst = 0;
    for (int i = 0; i < ms * 31; ++i)
    {
        u.run (1);
        worst = std::max ({ worst, digitAge (u, 0), digitAge (u, 1) });
    }
    return worst;
}

} // namespace

// ------------------------------------------------------------------ images

TEST (FirmwareImages, SizesAndHookPatterns)
{
    const struct
    {
        const char* path;
        size_t size;
        bool hooks;
    } images[] = {
        { CALYXOR_FW_EXERCISER, 32768, true },
        { CALYXOR_FW_HOOK_VARIANT, 32768, false },
        { CALYXOR_FW_BLANK_00, 32768, false },
        { CALYXOR_FW_BLANK_FF, 32768, false },
        { CALYXOR_FW_SHORT, 32767, false },
    };
    for (const auto& i : images)
    {
        const auto bytes = readFile (i.path);
        EXPECT_EQ (bytes.size(), i.size) << i.path;
        EXPECT_EQ (unit::imageHasHooks (bytes.data(), bytes.size()), i.hooks) << i.path;
    }

    // The variant differs from the exerciser in exactly one hook byte.
    const auto variant = readFile (CALYXOR_FW_HOOK_VARIANT);
    std::vector<size_t> differences;
    for (size_t a = 0; a < variant.size(); ++a)
        if (variant[a] != exerciser()[a])
            differences.push_back (a);
    EXPECT_EQ (differences, std::vector<size_t> { 0x049F });

    for (uint8_t fill : { 0x00, 0xFF })
    {
        const auto blank = readFile (fill == 0 ? CALYXOR_FW_BLANK_00 : CALYXOR_FW_BLANK_FF);
        EXPECT_TRUE (std::all_of (blank.begin(), blank.end(), [fill] (uint8_t b) { return b == fill; }));
    }

    unit::Machine m;
    const auto shortImage = readFile (CALYXOR_FW_SHORT);
    EXPECT_FALSE (m.loadImage (shortImage.data(), shortImage.size()));
}

// The assembler places the fixed blocks with .org and does not complain when
// one runs into the next; the hex file shows it as an address given twice.
TEST (FirmwareImages, NoCodeBlockOverlapsAnother)
{
    std::ifstream in (CALYXOR_FW_EXERCISER_IHX);
    ASSERT_TRUE (in.good());
    std::set<unsigned> seen;
    std::string line;
    int records = 0;
    while (std::getline (in, line))
    {
        if (line.size() < 11 || line[0] != ':')
            continue;
        const unsigned count = std::stoul (line.substr (1, 2), nullptr, 16);
        const unsigned address = std::stoul (line.substr (3, 4), nullptr, 16);
        const unsigned type = std::stoul (line.substr (7, 2), nullptr, 16);
        if (type != 0)
            continue;
        ++records;
        for (unsigned i = 0; i < count; ++i)
            EXPECT_TRUE (seen.insert (address + i).second) << "byte 0x" << std::hex << address + i << " placed twice";
    }
    EXPECT_GT (records, 0);
}

// Images without a program still run: nothing is displayed, nothing breaks.
TEST (FirmwareImages, ForeignImagesRunWithoutDisplay)
{
    for (const char* path : { CALYXOR_FW_BLANK_00, CALYXOR_FW_BLANK_FF })
    {
        Unit u (readFile (path));
        EXPECT_FALSE (u.m->hooksValid);
        EXPECT_EQ (u.m->board.digitLatch[0], 0xFF) << path;
        EXPECT_EQ (u.m->board.digitLatch[1], 0xFF) << path;
        EXPECT_GE (u.m->cpu.cycles, 300000u);
    }
}

TEST (FirmwareImages, HookVariantBootsLikeTheExerciser)
{
    Unit u (readFile (CALYXOR_FW_HOOK_VARIANT));
    EXPECT_FALSE (u.m->hooksValid);
    EXPECT_EQ (u.program(), 1);
    EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (0));
    EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (1));
    u.press (key::prog);
    u.typeDigits (37);
    EXPECT_EQ (u.program(), 37);
}

// -------------------------------------------------------------------- boot

TEST (FirmwareBoot, RecallsNovramLoadsDspAndShowsProgramOne)
{
    NovramBlock block {};
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t> (0xA5 ^ (i * 37));
    Unit u (exerciser(), block);

    // RCL, then a READ of every word, high byte first.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (u.ram (ram::novramCopy + i), block[i]) << "byte " << i;
    for (int w = 0; w < 16; ++w)
        EXPECT_EQ (u.m->board.novram.ram[w], (block[2 * w] << 8) | block[2 * w + 1]);
    EXPECT_FALSE (u.m->board.novram.writeEnable);
    EXPECT_FALSE (u.m->board.novram.eepromChanged);

    // The microprogram went into the bank that was inactive, and the swap
    // made it the running one.
    EXPECT_EQ (u.m->board.activeBank, 1);
    EXPECT_FALSE (u.m->board.bankSwapRequest);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (u.m->board.program[1][i], exerciser()[dspProgramAddress + i]) << "byte " << i;

    EXPECT_EQ (u.program(), 1);
    EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (0));
    EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (1));
    for (int led : { ledPatch, ledProg, ledChan, ledSignal })
        EXPECT_FALSE (u.ledLit (led)) << led;
    // Serial port at 31,250 baud, receiver on.
    EXPECT_EQ (u.m->cpu.sfr[mcs51::sfrAddr::TH1 - 0x80], 0xFF);
    EXPECT_EQ (u.m->cpu.sfr[mcs51::sfrAddr::SCON - 0x80] & 0xD0, 0x50);
}

// -------------------------------------------------------------------- keys

TEST (FirmwareKeys, HeldKeysAppearInRamAsTheBoardNumbersThem)
{
    Unit u (exerciser());
    const uint16_t cases[] = {
        1u << 0,                          // row 0, first column
        1u << 6,                          // row 0, last column (PROG)
        1u << 7,                          // row 1, first column: crosses into the high byte
        1u << 13,                         // row 1, last column (STORE)
        (1u << 3) | (1u << 10),           // same column in both rows
        (1u << 1) | (1u << 8) | (1u << 12),
        0x3FFF,                           // everything
    };
    for (uint16_t keys : cases)
    {
        u.m->board.keys = keys;
        u.runMs (5);
        EXPECT_EQ (u.ram (ram::keysLo) | (u.ram (ram::keysHi) << 8), keys) << std::hex << keys;
        u.m->board.keys = 0;
        u.runMs (5);
        EXPECT_EQ (u.ram (ram::keysLo) | (u.ram (ram::keysHi) << 8), 0) << "released " << std::hex << keys;
    }
}

TEST (FirmwareKeys, ATapShorterThanTheDebounceIsNotSeen)
{
    Unit u (exerciser());
    u.m->board.keys = 1u << key::prog;
    u.run (8); // a quarter of a millisecond
    u.m->board.keys = 0;
    u.runMs (10);
    EXPECT_FALSE (u.entryOpen());
    EXPECT_FALSE (u.ledLit (ledProg));
}

// ------------------------------------------------------- display and LEDs

TEST (FirmwareDisplay, DigitsAreLatchedEveryFewMilliseconds)
{
    Unit u (exerciser());
    // Each digit is refreshed every other 1 ms tick, far inside the 30 ms hold.
    EXPECT_LE (worstDigitAge (u, 100), 2200u);
    EXPECT_LE (u.m->board.digitTime[0], u.m->cpu.cycles);
    EXPECT_LE (u.m->board.digitTime[1], u.m->cpu.cycles);
}

TEST (FirmwareDisplay, EntryKeysLightTheirLedAndShowDashes)
{
    const uint8_t dash = 0xF7; // segment g only
    const struct
    {
        int key;
        int led;
    } entries[] = { { key::prog, ledProg }, { key::patch, ledPatch }, { key::chan, ledChan } };
    for (const auto& e : entries)
    {
        Unit u (exerciser());
        u.press (e.key);
        EXPECT_TRUE (u.entryOpen());
        for (int led : { ledPatch, ledProg, ledChan })
            EXPECT_EQ (u.ledLit (led), led == e.led) << "key " << e.key << " led " << led;
        EXPECT_EQ (u.m->board.digitLatch[0], dash);
        EXPECT_EQ (u.m->board.digitLatch[1], dash);

        u.press (key::digit[7]);
        EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (7));
        EXPECT_EQ (u.m->board.digitLatch[1], dash);

        // The same key again cancels: LEDs out, the program is back.
        u.press (e.key);
        EXPECT_FALSE (u.entryOpen());
        EXPECT_FALSE (u.ledLit (e.led));
        EXPECT_EQ (u.program(), 1);
        EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (1));
    }
}

TEST (FirmwareDisplay, SignalLedFollowsTheLevelDetector)
{
    Unit u (exerciser());
    u.m->board.signalDetect = true;
    u.runMs (3);
    EXPECT_TRUE (u.ledLit (ledSignal));
    EXPECT_FALSE (u.ledLit (ledProg));
    u.m->board.signalDetect = false;
    u.runMs (3);
    EXPECT_FALSE (u.ledLit (ledSignal));
}

// ---------------------------------------------------------------- programs

TEST (FirmwareProgram, KeysSelectProgramsAndPatches)
{
    NovramBlock block = defaultBlock();
    block[4] = 0x80 | 77; // patch 5: program 77 (top bit: a channel bit)
    block[9] = 120;       // patch 10: not a program, ignored
    Unit u (exerciser(), block);

    u.press (key::prog);
    u.typeDigits (42);
    EXPECT_EQ (u.program(), 42);
    EXPECT_FALSE (u.entryOpen());
    EXPECT_FALSE (u.ledLit (ledProg));
    EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (4));
    EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (2));

    u.press (key::prog);
    u.typeDigits (0);
    EXPECT_EQ (u.program(), 0);

    u.press (key::patch);
    u.typeDigits (5);
    EXPECT_EQ (u.program(), 77);
    EXPECT_EQ (u.ram (ram::patch), 4);

    for (int bad : { 10, 0, 33 }) // not a program; no patch 00 or 33
    {
        u.press (key::patch);
        u.typeDigits (bad);
        EXPECT_EQ (u.program(), 77) << bad;
    }
    // Digits without an entry do nothing.
    u.typeDigits (12);
    EXPECT_EQ (u.program(), 77);
}

TEST (FirmwareProgram, HookDeliversRequestedProgram)
{
    Unit u (exerciser());
    ASSERT_TRUE (u.m->hooksValid);
    for (int p : { 42, 7, 0, 99, 58, 1 })
    {
        u.m->pendingProgram = p;
        u.runMs (5);
        EXPECT_EQ (u.m->pendingProgram, -1) << p;
        EXPECT_EQ (u.program(), p);
        EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (p / 10)) << p;
        EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (p % 10)) << p;
        // The hooked call came back through 0x03D5 into the main loop with
        // the stack as the loop keeps it.
        for (int i = 0; i < 2000 && u.m->cpu.pc != 0x017C; ++i)
            u.m->step();
        ASSERT_EQ (u.m->cpu.pc, 0x017C);
        EXPECT_EQ (u.m->cpu.inService, 0);
        EXPECT_EQ (u.m->cpu.sfr[mcs51::sfrAddr::SP - 0x80], 0xA0) << "after " << p;
    }
}

TEST (FirmwareProgram, HookEndsAnOpenEntry)
{
    Unit u (exerciser());
    u.press (key::prog);
    u.press (key::digit[3]);
    ASSERT_TRUE (u.entryOpen());
    u.m->pendingProgram = 64;
    u.runMs (5);
    EXPECT_EQ (u.program(), 64);
    EXPECT_FALSE (u.entryOpen());
    EXPECT_FALSE (u.ledLit (ledProg));
    // A digit now starts nothing.
    u.press (key::digit[5]);
    EXPECT_EQ (u.program(), 64);
}

TEST (FirmwareProgram, MidiProgramChanges)
{
    // Default block: channel 1 (0xC0), patch n holds program n.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int program;
    } cases[] = {
        { "program 42", { 0xC0, 42 }, 42 },
        { "patch 6", { 0xC0, 5 }, 6 },
        { "patch 32", { 0xC0, 31 }, 32 },
        { "program 99", { 0xC0, 99 }, 99 },
        { "program 100 is none", { 0xC0, 100 }, 1 },
        { "other channel", { 0xC3, 50 }, 1 },
        { "running status", { 0xC0, 50, 60 }, 60 },
        { "real-time byte inside", { 0xC0, 0xF8, 44 }, 44 },
        { "note on cancels", { 0xC0, 0x90, 60, 100 }, 1 },
        { "data without status", { 55 }, 1 },
        { "after a note", { 0x90, 60, 100, 0xC0, 70 }, 70 },
    };
    for (const auto& c : cases)
    {
        Unit u (exerciser());
        for (uint8_t b : c.bytes)
            u.sendMidi ({ b });
        EXPECT_EQ (u.program(), c.program) << c.what;
        if (c.program != 1)
        {
            EXPECT_EQ (u.m->board.digitLatch[0], segmentsOf (c.program / 10)) << c.what;
            EXPECT_EQ (u.m->board.digitLatch[1], segmentsOf (c.program % 10)) << c.what;
        }
    }
}

TEST (FirmwareProgram, ChannelKeyFollowsAnotherChannelOrAll)
{
    Unit u (exerciser());
    u.press (key::chan);
    u.typeDigits (4); // channel 4: status 0xC3
    EXPECT_EQ (u.ram (ram::channel), 3);
    u.sendMidi ({ 0xC0, 40 });
    EXPECT_EQ (u.program(), 1);
    u.sendMidi ({ 0xC3, 40 });
    EXPECT_EQ (u.program(), 40);

    u.press (key::chan);
    u.typeDigits (0); // omni
    EXPECT_EQ (u.ram (ram::channel), 16);
    u.sendMidi ({ 0xCF, 41 });
    EXPECT_EQ (u.program(), 41);
}

// -------------------------------------------------------------------- MIDI

TEST (FirmwareMidi, BytesReachTheRingOneByteTimeApart)
{
    Unit u (exerciser());
    const uint8_t bytes[] = { 0x10, 0x20, 0x30, 0x40, 0x50, 0x7F };
    auto& cpu = u.m->cpu;
    const uint8_t head = u.ram (ram::ringHead);
    for (uint8_t b : bytes)
        cpu.rxQueue[cpu.rxWrite++ & 0xFF] = b;

    // Stamp each arrival with the cycle count of the step that stored it.
    const uint64_t start = cpu.cycles;
    std::vector<uint64_t> stamps;
    uint8_t count = u.ram (ram::rxCount);
    while (stamps.size() < std::size (bytes) && cpu.cycles - start < 5000)
    {
        u.m->step();
        if (u.ram (ram::rxCount) != count)
        {
            count = u.ram (ram::rxCount);
            stamps.push_back (cpu.cycles);
        }
    }
    ASSERT_EQ (stamps.size(), std::size (bytes));
    // 320 cycles a byte; the receiver starts the next byte one step after
    // the last (1-4 cycles), and the interrupt's latency to the store varies
    // by the instruction it waits for.
    EXPECT_GE (stamps[0] - start, 320u);
    EXPECT_LE (stamps[0] - start, 360u);
    for (size_t i = 1; i < stamps.size(); ++i)
    {
        EXPECT_GE (stamps[i] - stamps[i - 1], 310u) << i;
        EXPECT_LE (stamps[i] - stamps[i - 1], 335u) << i;
    }
    const uint64_t span = stamps.back() - stamps.front();
    EXPECT_GE (span, 5 * 320u);
    EXPECT_LE (span, 5 * 324u + 10);
    for (size_t i = 0; i < std::size (bytes); ++i)
        EXPECT_EQ (u.ram (ram::ring + ((head + i) & (ram::ringSize - 1))), bytes[i]) << i;
    EXPECT_EQ (cpu.rxRead, cpu.rxWrite);
    EXPECT_EQ (u.ram (ram::rxDropped), 0);
}

TEST (FirmwareMidi, SteadyStreamLosesNothingAndWrapsTheRing)
{
    Unit u (exerciser());
    // 100 program changes, 200 bytes: six times round the ring.
    int last = 0;
    for (int i = 0; i < 100; ++i)
    {
        last = 32 + (i * 7) % 68;
        u.sendMidi ({ static_cast<uint8_t> (i == 0 ? 0xC0 : 0xF8), static_cast<uint8_t> (last) });
    }
    EXPECT_EQ (u.program(), last);
    EXPECT_EQ (u.ram (ram::rxCount), 200);
    EXPECT_EQ (u.ram (ram::rxDropped), 0);
    EXPECT_EQ (u.ram (ram::ringHead), u.ram (ram::ringTail));
}

// ------------------------------------------------------------------ NOVRAM

TEST (FirmwareNovram, StoreRaisesTheChangeFlagOnlyWhenAWordChanges)
{
    Unit u (exerciser());
    auto& nv = u.m->board.novram;

    u.press (key::prog);
    u.typeDigits (42);
    u.press (key::store); // patch 1 (the current one) := program 42
    EXPECT_EQ (u.ram (ram::stores), 1);
    EXPECT_TRUE (nv.eepromChanged);
    NovramBlock expected = defaultBlock();
    expected[0] = 42;
    EXPECT_EQ (nv.eepromBlock(), expected);
    EXPECT_FALSE (nv.writeEnable) << "WRDS after the store";

    // Storing the same again goes through the whole protocol and changes nothing.
    nv.eepromChanged = false;
    u.press (key::store);
    EXPECT_EQ (u.ram (ram::stores), 2);
    EXPECT_FALSE (nv.eepromChanged);
    EXPECT_EQ (nv.eepromBlock(), expected);

    // The channel lives in the top bits of bytes 0-4 and is stored with the rest.
    u.press (key::chan);
    u.typeDigits (10); // channel 10 = 9 = 0b01001
    u.press (key::store);
    EXPECT_TRUE (nv.eepromChanged);
    expected[0] |= 0x80;
    expected[3] |= 0x80;
    EXPECT_EQ (nv.eepromBlock(), expected);
}

TEST (FirmwareNovram, StoredBlockComesBackInANewMachine)
{
    NovramBlock stored;
    {
        Unit u (exerciser());
        u.sendMidi ({ 0xC0, 9 }); // patch 10 becomes current
        u.press (key::prog);
        u.typeDigits (88);
        u.press (key::store);
        ASSERT_TRUE (u.m->board.novram.eepromChanged);
        stored = u.m->board.novram.eepromBlock();
    }
    EXPECT_EQ (stored[9], 88);

    Unit again (exerciser(), stored);
    EXPECT_EQ (again.ram (ram::novramCopy + 9), 88);
    again.sendMidi ({ 0xC0, 9 });
    EXPECT_EQ (again.program(), 88);
}

// --------------------------------------------------------------------- DSP

TEST (FirmwareDsp, ImpulseResponseHasTheDesignedEchoes)
{
    Unit u (exerciser());
    const int length = 10000;
    std::map<int, int> left, right;
    for (int n = 0; n < length; ++n)
    {
        int16_t a = 0, b = 0;
        u.m->tick (n == 0 ? 4000 : 0, a, b);
        if (a != 0)
            left[n] = a;
        if (b != 0)
            right[n] = b;
    }
    // Dry half, then echoes at 100, 200 and 300 ms (left), 150 and 250 ms
    // (right), each later one halved once more.
    EXPECT_EQ (left, (std::map<int, int> { { 0, 2000 }, { 3125, 2000 }, { 6250, 1000 }, { 9375, 500 } }));
    EXPECT_EQ (right, (std::map<int, int> { { 0, 2000 }, { 4688, 2000 }, { 7813, 1000 } }));
}

TEST (FirmwareDsp, ProgramChangeReloadsWithoutDisturbingTheEchoes)
{
    Unit u (exerciser());
    int16_t a = 0, b = 0;
    u.m->tick (4000, a, b);
    const int activeBefore = u.m->board.activeBank;
    // A program change in the middle reloads the microprogram into the other bank.
    u.run (1000);
    u.m->pendingProgram = 12;
    u.run (2124);
    EXPECT_NE (u.m->board.activeBank, activeBefore);
    u.m->tick (0, a, b); // sample 3125
    EXPECT_EQ (a, 2000);
}

TEST (FirmwareDsp, LoudInputIsLimitedTo13Bits)
{
    Unit u (exerciser());
    int16_t a = 0, b = 0;
    int16_t maxA = 0, minA = 0;
    // A full-scale square wave: dry and echoes add up past the 13-bit range.
    for (int n = 0; n < 12000; ++n)
    {
        u.m->tick ((n / 500) % 2 ? 4095 : -4096, a, b);
        maxA = std::max (maxA, a);
        minA = std::min (minA, a);
    }
    EXPECT_EQ (maxA, 4095);
    EXPECT_EQ (minA, -4096);
}
