// SPDX-License-Identifier: GPL-3.0-or-later
// A panel key reports presses and releases of every mouse button and draws itself down.

#include "panel/Widgets.h"
#include "widgets_support.h"

#include <vector>

using namespace widgets_test;

namespace
{

TEST (WidgetsKeyButton, EveryButtonPressesAndReleasesWithDownAlreadySet)
{
    cxr::KeyButton key ("5");
    key.setSize (62, 52);
    std::vector<std::pair<bool, bool>> calls;  // (pressed, down when called)
    key.onPress = [&] (bool pressed) { calls.emplace_back (pressed, key.down); };

    for (auto button : { left, right, middle })
    {
        calls.clear();
        key.mouseDown (mouseAt (key, { 30.0f, 26.0f }, button, { 30.0f, 26.0f }));
        EXPECT_TRUE (key.down);
        key.mouseUp (mouseAt (key, { 30.0f, 26.0f }, button, { 30.0f, 26.0f }));
        EXPECT_FALSE (key.down);
        EXPECT_EQ (calls, (std::vector<std::pair<bool, bool>> { { true, true }, { false, false } }));
    }

    // Each press of a double click presses again.
    calls.clear();
    key.mouseDown (mouseAt (key, { 30.0f, 26.0f }, left, { 30.0f, 26.0f }, 1));
    key.mouseUp (mouseAt (key, { 30.0f, 26.0f }, left, { 30.0f, 26.0f }, 1));
    key.mouseDown (mouseAt (key, { 30.0f, 26.0f }, left, { 30.0f, 26.0f }, 2));
    key.mouseUp (mouseAt (key, { 30.0f, 26.0f }, left, { 30.0f, 26.0f }, 2));
    EXPECT_EQ (calls.size(), 4u);
}

TEST (WidgetsKeyButton, KeyWithoutCallbackStillGoesDownAndUp)
{
    cxr::KeyButton key ("PROG");
    key.setSize (96, 48);
    key.mouseDown (mouseAt (key, { 10.0f, 10.0f }));
    EXPECT_TRUE (key.down);
    key.mouseUp (mouseAt (key, { 10.0f, 10.0f }));
    EXPECT_FALSE (key.down);
}

TEST (WidgetsKeyButton, HeldOrLatchedCapSinksAndLatchedOutlineTurnsOrange)
{
    cxr::KeyButton key ("STORE");
    key.setSize (108, 48);
    key.legendScale = 0.5f;

    // Left edge of the face at x 2; the outline runs along it. At y 3 the cap's top
    // edge is inside the face when up and above the sunk cap when lit.
    const auto up = snapshot (key);
    key.down = true;
    const auto held = snapshot (key);
    key.down = false;
    key.latched = true;
    const auto latched = snapshot (key);

    const auto capTop = [] (const juce::Image& img) { return img.getPixelAt (54, 3); };
    EXPECT_NE (capTop (up), capTop (held));
    EXPECT_EQ (capTop (held), capTop (latched));

    const auto outline = [] (const juce::Image& img) { return img.getPixelAt (2, 24); };
    EXPECT_GT (outline (latched).getRed() - outline (latched).getBlue(), outline (held).getRed() - outline (held).getBlue());
}

} // namespace
