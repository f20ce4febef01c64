// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's component tree, its scaling to the window, the load button.
#include "editor_support.h"

#include "panel/Palette.h"

#include <cmath>

using editortest::EditorFixture;

namespace
{
using Rect = juce::Rectangle<int>;

// One row per panel child, in the order the panel holds them: a name for the failure trace and the
// bounds expected in unscaled panel coordinates, where the whole panel is 1180 by 660.
struct ChildRow
{
    const char* what;
    Rect bounds;
};

// Back to front, as the panel is built.
const ChildRow childRows[] = {
    {"knob INPUT", {44, 100, 130, 186}},   {"knob MIX", {1023, 84, 96, 152}},   {"knob OUTPUT", {1023, 238, 96, 152}},
    {"led SIGNAL", {52, 330, 16, 16}},     {"led OVLD", {122, 330, 16, 16}},    {"display", {240, 96, 168, 118}},
    {"led PROG", {436, 109, 14, 14}},      {"key PROG", {458, 92, 96, 48}},     {"led PATCH", {436, 185, 14, 14}},
    {"key PATCH", {458, 168, 96, 48}},     {"led CHAN", {436, 261, 14, 14}},    {"key CHAN", {458, 244, 96, 48}},
    {"key STORE", {270, 300, 108, 48}},    {"key 0", {588, 120, 62, 52}},       {"key 5", {588, 228, 62, 52}},
    {"key 1", {662, 120, 62, 52}},         {"key 6", {662, 228, 62, 52}},       {"key 2", {736, 120, 62, 52}},
    {"key 7", {736, 228, 62, 52}},         {"key 3", {810, 120, 62, 52}},       {"key 8", {810, 228, 62, 52}},
    {"key 4", {884, 120, 62, 52}},         {"key 9", {884, 228, 62, 52}},       {"footswitch", {52, 446, 92, 112}},
    {"program box", {190, 446, 230, 70}},  {"patch table", {450, 444, 696, 128}}, {"load button", {1004, 12, 160, 30}},
};
} // namespace

// Row i of childRows and entry i of the expected pointers describe the same child, so a change to
// the build order must move the row and the pointer together. getChildComponent(i) walks the
// children back to front.
TEST_F(EditorFixture, PanelHasItsTwentySevenChildrenBackToFront)
{
    auto& p = panel();
    // The panel's own bounds stay at 1180 by 660 whatever the window size; the window size reaches
    // it only through its transform, as the next test shows.
    EXPECT_EQ(p.getBounds(), Rect(0, 0, 1180, 660));

    // The widget each row names, found through the Content's own members.
    const juce::Component* expected[] = {
        p.knobs[0],        p.knobs[1],        p.knobs[2],         p.leds[0],          p.leds[1],
        &p.display,        p.leds[2],         p.keyButtons[0],    p.leds[3],          p.keyButtons[1],
        p.leds[4],         p.keyButtons[2],   p.keyButtons[3],    p.keyButtons[4],    p.keyButtons[5],
        p.keyButtons[6],   p.keyButtons[7],   p.keyButtons[8],    p.keyButtons[9],    p.keyButtons[10],
        p.keyButtons[11],  p.keyButtons[12],  p.keyButtons[13],   p.footswitch.get(), p.programBox.get(),
        &p.patchTable,     &p.loadButton,
    };

    // ASSERT rather than EXPECT, because the loop indexes both tables up to 27 and then
    // dereferences each child it gets back.
    ASSERT_EQ(p.getNumChildComponents(), 27);
    for (int i = 0; i < 27; ++i)
    {
        SCOPED_TRACE(childRows[i].what);
        auto* child = p.getChildComponent(i);
        EXPECT_EQ(child, expected[i]);
        EXPECT_EQ(child->getBounds(), childRows[i].bounds);
        EXPECT_TRUE(child->isVisible());
    }

    // What the rows name: legends in creation order, the STORE pointer, the lamps.
    const char* legends[] = {"PROG", "PATCH", "CHAN", "STORE", "0", "5", "1", "6", "2", "7", "3", "8", "4", "9"};
    // keyButtons run in creation order: the four word keys, then digits paired by column (0 above
    // 5, 1 above 6, and so on, as the bounds above show). The word legends are drawn at 0.5 and
    // the digits at 0.62.
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ(p.keyButtons[i]->legend, legends[i]);
        EXPECT_FLOAT_EQ(p.keyButtons[i]->legendScale, i < 4 ? 0.5f : 0.62f) << legends[i];
    }
    // storeKey is not a separate widget but the fourth key button, the one whose latch the key
    // tests read.
    EXPECT_EQ(p.storeKey, p.keyButtons[3]);

    // The display-word bit each lamp follows, in leds[] order: SIGNAL 19, OVLD 20, PROG 17, PATCH
    // 16, CHAN 18. Only SIGNAL is green.
    const int ledBits[] = {19, 20, 17, 16, 18};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(p.leds[i]->bitIndex, ledBits[i]);
        EXPECT_EQ(p.leds[i]->colour, i == 0 ? cxr::ledGreen : cxr::ledRed);
    }

    EXPECT_EQ(p.knobs[0]->label, "INPUT");
    EXPECT_EQ(p.knobs[1]->label, "MIX");
    EXPECT_EQ(p.knobs[2]->label, "OUTPUT");
    // The footswitch and program box hold their parameter by reference, so the test compares
    // addresses there. For MIX it compares the stored pointer.
    EXPECT_EQ(p.knobs[1]->param, processor.apvts.getParameter(cxr::mixParamId));
    EXPECT_EQ(&p.footswitch->param, processor.apvts.getParameter(cxr::defeatParamId));
    EXPECT_EQ(&p.programBox->param, processor.apvts.getParameter(cxr::programParamId));

    // Captions and frames are drawn, not components.
    EXPECT_EQ(p.labels.size(), 11);
    // Four drawn frames; the fourth is the bottom one, whose title is checked.
    EXPECT_EQ(p.sections.size(), 4);
    EXPECT_EQ(p.sections[3].title, "FOOTSWITCH  -  HOST  -  MIDI PATCHES");
}

TEST_F(EditorFixture, WindowWidthAloneScalesTheFixedPanel)
{
    // The window opens at 0.85 of the panel: 1180 × 0.85 = 1003 and 660 × 0.85 = 561. The
    // constrainer's limits are 0.6 (708 by 396) and 2.0 (2360 by 1320) of the panel, at a fixed
    // aspect ratio.
    EXPECT_EQ(editor->getWidth(), 1003);
    EXPECT_EQ(editor->getHeight(), 561);

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1180.0 / 660.0);
    EXPECT_EQ(constrainer->getMinimumWidth(), 708);
    EXPECT_EQ(constrainer->getMinimumHeight(), 396);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2360);
    EXPECT_EQ(constrainer->getMaximumHeight(), 1320);
    EXPECT_TRUE(editor->isResizable());

    const struct
    {
        int width, height;
        float scale;
    } sizes[] = {{708, 396, 0.6f}, {1003, 561, 0.85f}, {1180, 660, 1.0f}, {2360, 1320, 2.0f}};

    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.width);
        editor->setSize(s.width, s.height);
        // The transform only scales: no shear (mat01) and no offset (mat02, mat12), so the panel
        // stays pinned to the window's top-left corner.
        const auto t = panel().getTransform();
        EXPECT_FLOAT_EQ(t.mat00, s.scale);
        EXPECT_FLOAT_EQ(t.mat11, s.scale);
        EXPECT_EQ(t.mat01, 0.0f);
        EXPECT_EQ(t.mat02, 0.0f);
        EXPECT_EQ(t.mat12, 0.0f);
        EXPECT_EQ(panel().getBounds(), Rect(0, 0, 1180, 660));
        // The scaled panel covers the window exactly (to the pixel).
        const auto onScreen = panel().getBoundsInParent();
        // A tolerance of one pixel allows for rounding the scaled float bounds to whole pixels.
        EXPECT_NEAR(onScreen.getRight(), s.width, 1);
        EXPECT_NEAR(onScreen.getBottom(), s.height, 1);
    }
}

TEST_F(EditorFixture, LoadButtonIsVisibleAndTakesNoKeyboardFocus)
{
    auto& button = panel().loadButton;
    EXPECT_EQ(button.getButtonText(), "LOAD EPROM...");
    EXPECT_TRUE(button.isVisible());
    // This only checks that a click handler is set; the test never calls it.
    EXPECT_TRUE(static_cast<bool>(button.onClick));
    EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), cxr::displayBlack);
    EXPECT_EQ(button.findColour(juce::TextButton::textColourOffId), cxr::accentOrange);

    // No keyboard input anywhere on the panel: Return must not reach the chooser.
    EXPECT_FALSE(button.getWantsKeyboardFocus());
    // A click must not take focus either. Without this, the button would have focus after being
    // clicked.
    EXPECT_FALSE(button.getMouseClickGrabsKeyboardFocus());
    // This checks only the panel's direct children. getName() labels the failure and may be empty.
    for (auto* child : panel().getChildren())
        EXPECT_FALSE(child->getWantsKeyboardFocus()) << child->getName();
    EXPECT_FALSE(editor->getWantsKeyboardFocus());
}
