// SPDX-License-Identifier: GPL-3.0-or-later
// The patch table's texts from NOVRAM bytes.

#include "panel/Widgets.h"
#include "widgets_support.h"

namespace
{

// Byte i holds i + 1, so byte 0 holds 1 and byte 31 holds 32, each with bit 7 clear: the channel
// reads as 0 until a case sets top bits.
NovramBlock defaultBlock()
{
    NovramBlock b {};
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = (uint8_t) (i + 1);
    return b;
}

TEST (WidgetsPatchTable, ChannelAndHeaderFromTheTopBitsOfBytesZeroToFour)
{
    // The expected channels add bit 7 of bytes 0 to 4 with byte 0 as the lowest bit: bytes 0-3
    // give 1 + 2 + 4 + 8 = 15, byte 4 gives 16, and bytes 0 and 4 give 17. Channel 0 gets the
    // any-channel header, 1-16 the patch header, and 17 and above the ignored header.
    struct Case { const char* what; std::initializer_list<int> topBits; int channel; const char* header; };
    const Case cases[] = {
        { "none", {}, 0, "MIDI CHANNEL 00: ANY CHANNEL, PROGRAM CHANGE 1-99 -> PROGRAMS 01-99, 100 -> 00" },
        { "byte 0", { 0 }, 1, "MIDI CHANNEL 01: PROGRAM CHANGE 1-32 -> PATCHES BELOW" },
        { "bytes 0-3", { 0, 1, 2, 3 }, 15, "MIDI CHANNEL 15: PROGRAM CHANGE 1-32 -> PATCHES BELOW" },
        { "byte 4", { 4 }, 16, "MIDI CHANNEL 16: PROGRAM CHANGE 1-32 -> PATCHES BELOW" },
        { "bytes 0 and 4", { 0, 4 }, 17, "MIDI CHANNEL 17: PROGRAM CHANGES IGNORED" },
        { "bytes 0-4", { 0, 1, 2, 3, 4 }, 31, "MIDI CHANNEL 31: PROGRAM CHANGES IGNORED" },
        { "bytes 5-31 are not the channel", { 5, 6, 20, 31 }, 0,
          "MIDI CHANNEL 00: ANY CHANNEL, PROGRAM CHANGE 1-99 -> PROGRAMS 01-99, 100 -> 00" },
    };

    for (const auto& c : cases)
    {
        cxr::PatchTable table;
        table.patches = defaultBlock();
        // Or-ing in 0x80 leaves the low seven bits, the program, as they were.
        for (auto i : c.topBits)
            table.patches[(size_t) i] |= 0x80;

        EXPECT_EQ (table.midiChannel(), c.channel) << c.what;
        EXPECT_EQ (table.headerText(), c.header) << c.what;
    }
}

TEST (WidgetsPatchTable, CellsShowPatchNumberAndProgram)
{
    cxr::PatchTable table;
    table.patches = defaultBlock();
    table.patches[0] = 0x85;   // program 5, and the channel's lowest bit
    table.patches[10] = 0xFF;  // program 127: bit 7 is never part of the program
    table.patches[20] = 0x00;

    // Patch numbers count from 1 and are padded to two digits, so cell 0 shows 01 and cell 31
    // shows 32.
    EXPECT_EQ (table.patchNumberText (0), "01");
    EXPECT_EQ (table.patchNumberText (31), "32");
    EXPECT_EQ (table.programText (0), "05");
    // Byte 1 keeps its default of 2.
    EXPECT_EQ (table.programText (1), "02");
    EXPECT_EQ (table.programText (10), "127");
    EXPECT_EQ (table.programText (20), "00");
    EXPECT_EQ (table.programText (31), "32");
}

TEST (WidgetsPatchTable, FreshTableShowsZeros)
{
    // A table never given a block must read as channel 0, with 00 in all 32 cells.
    cxr::PatchTable table;
    EXPECT_EQ (table.midiChannel(), 0);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (table.programText (i), "00");
}

} // namespace
