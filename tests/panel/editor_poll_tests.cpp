// SPDX-License-Identifier: GPL-3.0-or-later
// The 30 Hz panel poll: what it copies from the processor and what it repaints.
#include "editor_support.h"
#include "repaint_log.h"

#include <algorithm>
#include <functional>
#include <vector>

using editortest::EditorFixture;
using editortest::RepaintLog;

namespace
{
// leds[] index in the poll result: SIGNAL, OVLD, PROG, PATCH, CHAN.
constexpr uint32_t signalLed = 1u << 0, ovldLed = 1u << 1, progLed = 1u << 2, patchLed = 1u << 3, chanLed = 1u << 4;

struct PollCase
{
    const char* what;
    uint32_t word;
    bool displayRepainted;
    uint32_t ledsRepainted;
};

void setSnapshot(CalyxorProcessor& p, const NovramBlock& block)
{
    const juce::SpinLock::ScopedLockType lock(p.novramLock);
    p.novram = block;
}
} // namespace

TEST_F(EditorFixture, DisplayWordsRepaintOnlyTheDigitsAndLedsThatChanged)
{
    editor->poll(); // takes the status text and the NOVRAM snapshot out of the way

    // Run in order: each word is compared with what the previous one left.
    const PollCase cases[] = {
        {"start value 0xFFFF leaves the blank display", 0x0000FFFFu, false, 0},
        {"right digit only", 0x000088FFu, true, 0},
        {"PROG bit 17", 0x000288FFu, false, progLed},
        {"bits 21-31 show nowhere", 0xFFE288FFu, false, 0},
        {"SIGNAL, OVLD, PATCH, CHAN join PROG", 0x001F88FFu, false, signalLed | ovldLed | patchLed | chanLed},
        {"left digit only", 0x001F8800u, true, 0},
        {"both digits, all lamps off", 0x0000DB88u, true, signalLed | ovldLed | progLed | patchLed | chanLed},
        {"same word again", 0x0000DB88u, false, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        processor.displayWord.store(c.word);
        const auto r = editor->poll();
        EXPECT_EQ(r.display, c.displayRepainted);
        EXPECT_EQ(r.leds, c.ledsRepainted);
        EXPECT_FALSE(r.patches);
        EXPECT_FALSE(r.status);

        EXPECT_EQ(panel().display.segments[0], c.word & 0xFF);
        EXPECT_EQ(panel().display.segments[1], (c.word >> 8) & 0xFF);
        for (auto* led : panel().leds)
            EXPECT_EQ(led->on, ((c.word >> led->bitIndex) & 1u) != 0) << "bit " << led->bitIndex;
    }
}

TEST_F(EditorFixture, NovramSnapshotIsCopiedWholeWhenAnyByteDiffers)
{
    // The processor starts with bytes 1..32; the table with zeros.
    auto r = editor->poll();
    EXPECT_TRUE(r.patches);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(panel().patchTable.patches[i], i + 1);

    EXPECT_FALSE(editor->poll().patches) << "an equal snapshot repaints nothing";

    NovramBlock changed{};
    for (size_t i = 0; i < changed.size(); ++i)
        changed[i] = static_cast<uint8_t>(i + 1);
    changed[31] = 0x85; // last byte only
    setSnapshot(processor, changed);
    r = editor->poll();
    EXPECT_TRUE(r.patches);
    EXPECT_FALSE(r.display);
    EXPECT_EQ(r.leds, 0u);
    EXPECT_TRUE(std::equal(changed.begin(), changed.end(), std::begin(panel().patchTable.patches)));
    EXPECT_FALSE(editor->poll().patches);
}

TEST_F(EditorFixture, AllZeroSnapshotMatchesTheFreshTable)
{
    setSnapshot(processor, NovramBlock{});
    editor.reset(dynamic_cast<CalyxorEditor*>(processor.createEditor()));
    EXPECT_FALSE(editor->poll().patches);
}

TEST_F(EditorFixture, StatusTextIsCopiedOnEveryChangeIncludingLetterCase)
{
    const struct
    {
        const char* status;
        bool repainted;
    } steps[] = {
        {"no EPROM loaded", true}, // the first tick always takes it: the panel starts empty
        {"no EPROM loaded", false},
        {"NO EPROM LOADED", true},
        {"EPROM 0123abcd (unknown: front panel + MIDI only)", true},
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.status);
        processor.romStatus = s.status;
        const auto r = editor->poll();
        EXPECT_EQ(r.status, s.repainted);
        EXPECT_EQ(panel().statusText, s.status);
    }
    EXPECT_FALSE(editor->poll().any()) << "a tick with nothing new requests no repaint";
}

TEST_F(EditorFixture, EachChangeRepaintsItsOwnWidgetAndNothingElse)
{
    using Rect = juce::Rectangle<int>;
    auto& p = panel();
    editor->poll(); // takes the status text and the NOVRAM snapshot out of the way

    // The status line has no component of its own: its repaint is the
    // Content's top 50 px. The Content also hears of its children's repaints,
    // none of which reaches that high.
    const Rect statusArea(0, 0, p.getWidth(), 50);
    auto& panelLog = RepaintLog::attach(p);
    std::vector<RepaintLog*> logs{&panelLog};

    // What each watched place was asked to repaint, as text for readable failures.
    struct Watched
    {
        juce::String what;
        std::function<juce::String()> requests;
        Rect whole;
    };
    const auto describe = [](const std::vector<Rect>& areas, auto keep) {
        juce::StringArray texts;
        for (const auto& a : areas)
            if (keep(a))
                texts.add(a.toString());
        return texts.joinIntoString("; ");
    };
    std::vector<Watched> watched;
    const auto watch = [&](const juce::String& what, juce::Component& c) {
        auto* log = &RepaintLog::attach(c);
        logs.push_back(log);
        watched.push_back({what, [log, describe] { return describe(log->areas, [](Rect) { return true; }); },
                           c.getLocalBounds()});
    };
    watch("display", p.display);
    const char* ledNames[] = {"SIGNAL", "OVLD", "PROG", "PATCH", "CHAN"};
    for (int i = 0; i < p.leds.size(); ++i)
        watch(juce::String("led ") + ledNames[i], *p.leds[i]);
    watch("patch table", p.patchTable);
    watched.push_back({"status line",
                       [&] { return describe(panelLog.areas, [&](Rect a) { return a.intersects(statusArea); }); },
                       statusArea});

    NovramBlock changedPatch{};
    for (size_t i = 0; i < changedPatch.size(); ++i)
        changedPatch[i] = static_cast<uint8_t>(i + 1);
    changedPatch[7] = 0x42;

    const struct
    {
        const char* what;
        std::function<void()> change;
        const char* repainted;
    } cases[] = {
        {"left digit", [&] { processor.displayWord.store(0x0000FF88u); }, "display"},
        {"PROG bit", [&] { processor.displayWord.store(0x0002FF88u); }, "led PROG"},
        {"one patch", [&] { setSnapshot(processor, changedPatch); }, "patch table"},
        {"status text", [&] { processor.romStatus = "EPROM 0123abcd (unknown: front panel + MIDI only)"; }, "status line"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (auto* log : logs)
            log->areas.clear();

        c.change();
        editor->poll();

        // Exactly one request, for the whole widget (the top 50 px for the status).
        for (const auto& w : watched)
            EXPECT_EQ(w.requests(), w.what == c.repainted ? w.whole.toString() : juce::String()) << w.what;
    }
}
