// SPDX-License-Identifier: GPL-3.0-or-later
// The EPROM chooser's result handling and the panel's own painting, checked on
// snapshots of the whole panel.
#include "editor_support.h"

#include "panel/Palette.h"
#include "panel/PanelTypeface.h"

#include <filesystem>
#include <functional>

#include <cstdlib>

using editortest::EditorFixture;

namespace
{
// Adds to EditorFixture a fresh temporary folder for image files and records each load-error box
// in place of showing it. SetUp creates the folder and installs the seam; TearDown removes the
// folder with everything written into it.
struct RomFixture : EditorFixture
{
    juce::File folder = editortest::freshTempFolder("calyxor-panel-rom");
    juce::StringArray titles, warnings; // of each warning box, in order

    void SetUp() override
    {
        // An ASSERT here stops the test if the folder cannot be made, since every writeFile call
        // depends on it.
        ASSERT_TRUE(folder.createDirectory());
        // The seam in place of the warning box: no window opens in a test.
        panel().showLoadError = [this](const juce::String& title, const juce::String& message) {
            titles.add(title);
            warnings.add(message);
        };
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Writes size bytes of fill, 0xFF by default, and returns the file. A failed write is recorded
    // as a test failure, but the file is still returned, so the caller goes on.
    juce::File writeFile(const char* name, size_t size, uint8_t fill = 0xFF)
    {
        auto f = folder.getChildFile(name);
        if (size == 0)
        {
            EXPECT_TRUE(f.create()); // replaceWithData would delete it
            return f;
        }
        juce::MemoryBlock data(size);
        data.fillWith(fill);
        EXPECT_TRUE(f.replaceWithData(data.getData(), data.getSize()));
        return f;
    }

    // Renders at scale 1.0 over the panel's local bounds, so pixel coordinates equal panel
    // coordinates (1180 by 660) whatever the window size.
    juce::Image snapshot() { return panel().createComponentSnapshot(panel().getLocalBounds(), true, 1.0f); }
};

// Compares red, green and blue only; alpha is ignored. A tolerance of 2 per channel absorbs
// rounding, so for example (100,50,0) against (102,49,1) passes.
bool near(juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
           && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Counts matching pixels in a half-open area: getRight and getBottom are excluded. The status line
// below covers 660 × 30 = 19800 pixels.
int countPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near(image.getPixelAt(x, y), colour) ? 1 : 0;
    return n;
}

// Where the status text is drawn, in panel coordinates, and the amber the no-image hint uses.
const juce::Rectangle<int> statusLine{330, 12, 660, 30};
const juce::Colour hintColour = cxr::frameAmber.brighter(0.2f);
} // namespace

TEST_F(RomFixture, CancelledDialogChangesNothing)
{
    // Polls first, so statusText holds the processor's own text before the check that a cancel
    // leaves it unchanged.
    editor->poll();
    // An empty File is what the chooser hands back on cancel.
    panel().romChosen(juce::File());
    EXPECT_TRUE(warnings.isEmpty());
    EXPECT_TRUE(processor.rom.empty());
    EXPECT_EQ(panel().statusText, "no EPROM loaded");
    EXPECT_EQ(panel().chooser, nullptr);
}

TEST_F(RomFixture, RefusedFilesWarnWithTheLoadersMessageAndKeepTheRunningUnit)
{
    const auto good = writeFile("good.bin", 32768);
    panel().romChosen(good);
    ASSERT_TRUE(warnings.isEmpty()) << warnings.joinIntoString("\n");
    ASSERT_EQ(processor.rom.size(), 32768u);
    // The running bridge and image hash are recorded here. Every refused file must leave both as
    // they are, so a refusal builds no new bridge.
    const auto* runningBridge = processor.bridge.get();
    const auto sha = processor.romSha;
    ASSERT_NE(runningBridge, nullptr);

    // A huge file is refused on its size alone; nothing reads it.
    const auto huge = folder.getChildFile("huge.bin");
    huge.create();
    // 1 << 32 bytes is the 4294967296 in the expected message, a size past the range of a 32-bit
    // unsigned count.
    std::filesystem::resize_file(huge.getFullPathName().toStdString(), std::uintmax_t(1) << 32);

    const struct
    {
        const char* what;
        juce::File file;
        juce::String message;
    } cases[] = {
        {"one byte short", writeFile("short.bin", 32767), "expected a 32 KB (27C256) image, got 32767 bytes"},
        {"one byte long", writeFile("long.rom", 32769), "expected a 32 KB (27C256) image, got 32769 bytes"},
        {"empty", writeFile("empty.bin", 0), "expected a 32 KB (27C256) image, got 0 bytes"},
        {"4 GiB", huge, "expected a 32 KB (27C256) image, got 4294967296 bytes"},
        {"missing", folder.getChildFile("missing.bin"), "could not read " + folder.getChildFile("missing.bin").getFullPathName()},
        {"a folder", folder, "could not read " + folder.getFullPathName()},
    };

    // Clearing both lists for each case means each refusal must raise exactly one box.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        titles.clear();
        warnings.clear();
        panel().romChosen(c.file);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(titles[0], "EPROM not loaded");
        EXPECT_EQ(warnings[0], c.message);
        EXPECT_EQ(processor.bridge.get(), runningBridge);
        EXPECT_EQ(processor.romSha, sha);
    }
}

TEST_F(RomFixture, SnapshotShowsTheNoImageHintUntilAnImageIsLoaded)
{
    editor->poll();
    auto before = snapshot();
    ASSERT_EQ(before.getWidth(), 1180);
    ASSERT_EQ(before.getHeight(), 660);

    // Over 100 hint-coloured pixels and no orange ones in the status line; after a load, the
    // counts swap.
    EXPECT_GT(countPixels(before, statusLine, hintColour), 100) << "the amber no-image hint";
    EXPECT_EQ(countPixels(before, statusLine, cxr::accentOrange), 0);
    // Odd rows carry no scanline: plain teal, here left of every frame.
    EXPECT_EQ(before.getPixelAt(8, 651), cxr::panelTeal);
    // The hint is the same whatever the status text says.
    processor.romStatus = "EPROM 01234567 (hooks match 4FDB)";
    editor->poll();
    // (600, 27) lies inside statusLine. An unchanged pixel there shows the hint does not depend on
    // romStatus while no image is loaded.
    EXPECT_EQ(snapshot().getPixelAt(600, 27), before.getPixelAt(600, 27));

    // Exactly 32768 bytes is the one size accepted.
    panel().romChosen(writeFile("image.bin", 32768));
    ASSERT_TRUE(warnings.isEmpty());

    // The load's own repaint shows the new status, not the old one for a frame.
    EXPECT_TRUE(processor.romStatus.endsWith("(unknown: front panel + MIDI only)"));
    EXPECT_EQ(panel().statusText, processor.romStatus);
    auto loaded = snapshot();
    EXPECT_EQ(countPixels(loaded, statusLine, hintColour), 0);
    EXPECT_GT(countPixels(loaded, statusLine, cxr::accentOrange), 100);
    // romChosen has already copied the new status into statusText, so the next poll finds nothing
    // changed.
    EXPECT_FALSE(editor->poll().status) << "the poll finds the status already shown";
}

namespace
{
// HOME in a folder of its own in which "Calyxor", the settings folder's name,
// is a plain file: the settings folder cannot be made, so no path can be
// remembered. Set before the processor exists (it keeps its settings file),
// put back after it is gone.
struct HomeWithoutSettingsFolder
{
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    juce::File home = editortest::freshTempFolder("calyxor-panel-home");

    HomeWithoutSettingsFolder()
    {
        EXPECT_TRUE(home.createDirectory());
        EXPECT_TRUE(home.getChildFile("Calyxor").replaceWithText("a file where the settings folder would be"));
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~HomeWithoutSettingsFolder()
    {
        ::setenv("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
};

// Bases are constructed in declaration order, so HOME points at the broken home before
// RomFixture's EditorFixture builds the processor.
struct UnwritableSettingsFixture : HomeWithoutSettingsFolder, RomFixture
{
};
} // namespace

TEST_F(UnwritableSettingsFixture, ImageRunsAndTheUnrememberedPathIsWarnedAbout)
{
    const auto settingsFile = processor.getSettings().getFile();
    ASSERT_TRUE(settingsFile.isAChildOf(home)) << settingsFile.getFullPathName();
    // The settings file's parent is the plain file named "Calyxor", not a folder.
    ASSERT_TRUE(settingsFile.getParentDirectory().existsAsFile());

    panel().romChosen(writeFile("image.bin", 32768));

    EXPECT_EQ(processor.rom.size(), 32768u) << "loaded and running all the same";
    EXPECT_EQ(panel().statusText, processor.romStatus);
    ASSERT_EQ(warnings.size(), 1);
    // The image still runs; the only warning is about the path that could not be saved, and it
    // names the settings file.
    EXPECT_EQ(titles[0], "EPROM path not remembered");
    EXPECT_TRUE(warnings[0].contains(settingsFile.getFullPathName())) << warnings[0];
}

TEST_F(RomFixture, SnapshotShowsLedsAtTheirPlaces)
{
    const juce::Colour unlit = cxr::displayBlack.brighter(0.15f);
    const struct
    {
        const char* what;
        juce::Point<int> centre;
        int bit;
        juce::Colour lit;
    } lamps[] = {
        {"SIGNAL", {60, 338}, 19, cxr::ledGreen.brighter(0.25f)},
        {"OVLD", {130, 338}, 20, cxr::ledRed.brighter(0.25f)},
        {"PROG", {443, 116}, 17, cxr::ledRed.brighter(0.25f)},
        {"CHAN", {443, 268}, 18, cxr::ledRed.brighter(0.25f)},
    };

    // 0xFFFF keeps both digits blank. Bits 19 and 17 light SIGNAL and PROG, while OVLD and CHAN
    // must show the unlit colour. The PATCH lamp (bit 16) is not sampled.
    processor.displayWord.store(0xFFFFu | (1u << 19) | (1u << 17));
    editor->poll();
    auto image = snapshot();
    for (const auto& l : lamps)
    {
        SCOPED_TRACE(l.what);
        const auto shouldBeLit = l.bit == 19 || l.bit == 17;
        EXPECT_TRUE(near(image.getPixelAt(l.centre.x, l.centre.y), shouldBeLit ? l.lit : unlit))
            << image.getPixelAt(l.centre.x, l.centre.y).toDisplayString(false);
    }

    // The complementary word: OVLD and CHAN lit, SIGNAL and PROG dark.
    processor.displayWord.store(0xFFFFu | (1u << 20) | (1u << 18));
    editor->poll();
    image = snapshot();
    for (const auto& l : lamps)
    {
        SCOPED_TRACE(l.what);
        const auto shouldBeLit = l.bit == 20 || l.bit == 18;
        EXPECT_TRUE(near(image.getPixelAt(l.centre.x, l.centre.y), shouldBeLit ? l.lit : unlit))
            << image.getPixelAt(l.centre.x, l.centre.y).toDisplayString(false);
    }
}

TEST(PanelText, FixedTextsFitTheirBoxesInFull)
{
    // The longest fixed texts of the panel at their sizes: each is set small
    // enough to show whole, none is cut with an ellipsis.
    const struct
    {
        const char* text;
        float pointHeight;
        float boxWidth;
    } texts[] = {
        {"held until the next key", 16.0f, 176.0f},
        {"NO EPROM - load the 32 KB firmware image to power the unit up", 21.0f, 660.0f},
        {"EPROM 01234567 (unknown: front panel + MIDI only)", 21.0f, 660.0f},
        {"FOOTSWITCH  -  HOST  -  MIDI PATCHES", 20.0f, 1124.0f},
        {"STORE, then PATCH: the program shown", 16.0f, 370.0f},
        {"Program follows the unit (keys, MIDI) and selects its programs. The MIDI settings live in the unit's NOVRAM, "
         "saved with the project.",
         16.0f, 1120.0f},
        {"footswitch", 15.0f, 124.0f},
        {"REVERSE", 17.0f, 70.0f},
    };
    for (const auto& t : texts)
    {
        SCOPED_TRACE(t.text);
        // The fitted font must keep the text within the box, stay no taller than asked (0.01
        // allows for float error), and stay above half the asked height.
        const auto font = cxr::panelFontToFit(t.text, t.pointHeight, t.boxWidth);
        EXPECT_LE(font.getStringWidthFloat(t.text), t.boxWidth);
        EXPECT_LE(font.getHeightInPoints(), t.pointHeight + 0.01f);
        EXPECT_GT(font.getHeightInPoints(), t.pointHeight * 0.5f);
    }
}
