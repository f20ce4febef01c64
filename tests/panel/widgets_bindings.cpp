// SPDX-License-Identifier: GPL-3.0-or-later
// The knob, the footswitch and the program box on the product's real parameters,
// driven by mouse events as JUCE delivers them.

#include "panel/Widgets.h"
#include "widgets_support.h"

#include <optional>
#include <vector>

using namespace widgets_test;

namespace
{

//==============================================================================
struct WidgetsKnob : ::testing::Test
{
    // Each fixture builds its own host, so parameter values and gesture counts never carry over
    // between tests.
    ParameterHost host;
    cxr::Knob knob { host.apvts, cxr::inputParamId, "INPUT" };

    // 130 wide and 186 high: the tests below rely on the dial taking the top 130 x 130 square.
    WidgetsKnob() { knob.setBounds (44, 100, 130, 186); }
};

TEST_F (WidgetsKnob, DialIsTheTopSquare)
{
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 0, 130, 130));
    // With width above height there is no room under a square dial, so the slider takes the whole
    // 200 x 150.
    knob.setSize (200, 150);  // wider than high: the whole knob is the dial
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 0, 200, 150));
}

TEST_F (WidgetsKnob, DraggingUpHalfTheSensitivityReachesMidRange)
{
    // -30 dB is the bottom of the range (the far-down drag below clamps there), so the 110 px drag
    // starts from normalised 0.
    host.setPlainValue (cxr::inputParamId, -30.0f);
    ASSERT_EQ (knob.slider.getValue(), -30.0);
    GestureLog log (host.param (cxr::inputParamId));

    const juce::Point<float> start (65.0f, 120.0f);
    knob.slider.mouseDown (mouseAt (knob.slider, start, left, start));
    // The drag is 110 px straight up from the press point, given in the slider's own coordinates.
    knob.slider.mouseDrag (mouseAt (knob.slider, start.translated (0.0f, -110.0f), left, start));
    knob.slider.mouseUp (mouseAt (knob.slider, start.translated (0.0f, -110.0f), left, start));

    // 110 px from the bottom lands at normalised 0.5, which the parameter maps to about -9 dB; the
    // plain tolerance allows for the parameter's rounding.
    EXPECT_NEAR (host.param (cxr::inputParamId).getValue(), 0.5f, 1.0e-3f);
    EXPECT_NEAR (host.plainValue (cxr::inputParamId), -9.0f, 0.051f);
    // Press, drag and release together form exactly one begin and one end on the host.
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);

    // Dragging far down stops at the lowest value.
    knob.slider.mouseDown (mouseAt (knob.slider, start, left, start));
    // 600 px down is far past the range; the value clamps instead of going below -30 dB.
    knob.slider.mouseDrag (mouseAt (knob.slider, start.translated (0.0f, 600.0f), left, start));
    knob.slider.mouseUp (mouseAt (knob.slider, start.translated (0.0f, 600.0f), left, start));
    EXPECT_EQ (host.plainValue (cxr::inputParamId), -30.0f);
}

TEST_F (WidgetsKnob, DoubleClickOrAltClickReturnsToTheDefault)
{
    const juce::Point<float> centre (65.0f, 65.0f);

    host.setPlainValue (cxr::inputParamId, 7.5f);
    // The last argument is the click count, so this is the second click of a double click.
    knob.slider.mouseDoubleClick (mouseAt (knob.slider, centre, left, centre, 2));
    EXPECT_EQ (host.plainValue (cxr::inputParamId), 0.0f);

    host.setPlainValue (cxr::inputParamId, -12.0f);
    // Alt needs the left button alongside it: a plain alt press with no button is not a click on
    // the slider.
    const auto altLeft = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier);
    knob.slider.mouseDown (mouseAt (knob.slider, centre, altLeft, centre));
    knob.slider.mouseUp (mouseAt (knob.slider, centre, altLeft, centre));
    EXPECT_EQ (host.plainValue (cxr::inputParamId), 0.0f);
}

TEST_F (WidgetsKnob, DialFollowsTheHost)
{
    host.setPlainValue (cxr::inputParamId, 6.0f);
    EXPECT_NEAR (knob.slider.getValue(), 6.0, 1.0e-4);
    EXPECT_EQ (knob.param->getCurrentValueAsText(), "+6.0 dB");
}

//==============================================================================
struct WidgetsFootswitch : ::testing::Test
{
    ParameterHost host;
    // Held in an optional so a test can destroy it and build a new one on the same parameter with
    // emplace.
    std::optional<cxr::Footswitch> footswitch;

    WidgetsFootswitch()
    {
        footswitch.emplace (host.param (cxr::defeatParamId));
        footswitch->setBounds (52, 446, 92, 112);
    }

    void press (juce::ModifierKeys button)
    {
        // Press and release at the same central point, so the footswitch sees a click, not a drag.
        footswitch->mouseDown (mouseAt (*footswitch, { 46.0f, 66.0f }, button, { 46.0f, 66.0f }));
        footswitch->mouseUp (mouseAt (*footswitch, { 46.0f, 66.0f }, button, { 46.0f, 66.0f }));
    }
};

TEST_F (WidgetsFootswitch, EveryPressOfAnyButtonFlipsDefeatAsOneGesture)
{
    ASSERT_FALSE (footswitch->on);
    GestureLog log (host.param (cxr::defeatParamId));

    // Left, right and middle buttons all toggle, alternating 1, 0, 1.
    press (left);
    EXPECT_EQ (host.plainValue (cxr::defeatParamId), 1.0f);
    EXPECT_TRUE (footswitch->on);
    press (right);
    EXPECT_EQ (host.plainValue (cxr::defeatParamId), 0.0f);
    EXPECT_FALSE (footswitch->on);
    press (middle);
    EXPECT_EQ (host.plainValue (cxr::defeatParamId), 1.0f);

    EXPECT_EQ (log.begins, 3);
    EXPECT_EQ (log.ends, 3);
}

TEST_F (WidgetsFootswitch, StartsFromTheParameterAndFollowsTheHost)
{
    host.setPlainValue (cxr::defeatParamId, 1.0f);
    EXPECT_TRUE (footswitch->on);

    // A new footswitch made while defeat is already 1 must read its on state from the parameter,
    // not start off.
    footswitch.emplace (host.param (cxr::defeatParamId));
    footswitch->setBounds (52, 446, 92, 112);
    EXPECT_TRUE (footswitch->on);

    host.setPlainValue (cxr::defeatParamId, 0.0f);
    EXPECT_FALSE (footswitch->on);
}

TEST_F (WidgetsFootswitch, LampAndButtonShowTheState)
{
    // Lamp body centred at (46, 10); the button circle (6, 26, 80, 80) sinks 1.5 px when on.
    auto off = snapshot (*footswitch);
    // The lamp is dark when off, and lit red, brighter, when defeat is 1.
    EXPECT_TRUE (colourNear (off.getPixelAt (46, 10), cxr::displayBlack.brighter (0.15f)));

    host.setPlainValue (cxr::defeatParamId, 1.0f);
    auto on = snapshot (*footswitch);
    EXPECT_TRUE (colourNear (on.getPixelAt (46, 10), cxr::ledRed.brighter (0.25f)));

    // Just inside the top of the button when off, above it when it has sunk.
    EXPECT_GT (off.getPixelAt (46, 26).getAlpha(), 200);
    // The button's top edge at y 26 is opaque when off; once it sinks 1.5 px that pixel is almost
    // transparent.
    EXPECT_LT (on.getPixelAt (46, 26).getAlpha(), 30);
}

//==============================================================================
struct WidgetsProgramBox : ::testing::Test
{
    ParameterHost host;
    // The test box records menus instead of showing them, so clicks can be counted without a
    // popup.
    std::unique_ptr<TestValueBox> box = std::make_unique<TestValueBox> (host.param (cxr::programParamId), "Program");

    WidgetsProgramBox()
    {
        box->setBounds (190, 446, 230, 70);
        // Every test starts in mid-range, at 50, so steps are visible in both directions.
        host.setPlainValue (cxr::programParamId, 50.0f);
    }

    float program() { return host.plainValue (cxr::programParamId); }

    // A press at y 40, moves to each dy (relative to the press, up negative), release.
    void drag (const std::vector<int>& moves, juce::ModifierKeys mods = left)
    {
        const juce::Point<float> down (100.0f, 40.0f);
        box->mouseDown (mouseAt (*box, down, mods, down));
        auto at = down;
        for (auto dy : moves)
        {
            // Each move is an offset from the press point, not from the previous move: the value
            // follows the total offset.
            at = down.translated (0.0f, (float) dy);
            box->mouseDrag (mouseAt (*box, at, mods, down));
        }
        // Released where the last move ended; with no moves the press and release are one click at
        // the press point.
        box->mouseUp (mouseAt (*box, at, mods, down));
    }

    void wheel (float dx, float dy, bool reversed = false)
    {
        juce::MouseWheelDetails details {};
        details.deltaX = dx;
        details.deltaY = dy;
        details.isReversed = reversed;
        // The wheel event carries the box-centre position; only the details drive the step.
        box->mouseWheelMove (mouseAt (*box, { 100.0f, 40.0f }), details);
    }
};

TEST_F (WidgetsProgramBox, ShowsTheParameterWhoeverChangesIt)
{
    EXPECT_EQ (box->value, 50.0f);
    host.setPlainValue (cxr::programParamId, 7.0f);
    EXPECT_EQ (box->value, 7.0f);
}

TEST_F (WidgetsProgramBox, VerticalDragSteps)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);
    struct Case { const char* what; std::vector<int> moves; juce::ModifierKeys mods; float expected; };
    // Steps are counted from the press point every 5 px (7 px gives one, 10 px two); a point back
    // within the dead zone returns the value to where it started. With shift, 13 px is not yet a
    // step and 14 px is.
    const Case cases[] = {
        { "7 px up", { -7 }, left, 51.0f },
        { "10 px up", { -10 }, left, 52.0f },
        { "7 px down", { 7 }, left, 49.0f },
        { "back near the press point after leaving the dead zone", { -12, -4 }, left, 50.0f },
        { "shift, 14 px up", { -14 }, shift, 51.0f },
        { "shift, 13 px up", { -13 }, shift, 50.0f },
        { "far up", { -2000 }, left, 99.0f },
        { "far down", { 2000 }, left, 0.0f },
    };

    for (const auto& c : cases)
    {
        // Reset before each case so the cases don't build on each other.
        host.setPlainValue (cxr::programParamId, 50.0f);
        const auto menusBefore = box->menusShown;
        drag (c.moves, c.mods);

        EXPECT_EQ (program(), c.expected) << c.what;
        EXPECT_EQ (box->menusShown, menusBefore) << c.what << ": a drag opens no menu";
    }
}

TEST_F (WidgetsProgramBox, DragIsOneGesture)
{
    GestureLog log (host.param (cxr::programParamId));
    // Moves of 7, 12 and 20 px up: only the last offset counts, 20 / 5 = 4 steps, so 54, in one
    // gesture.
    drag ({ -7, -12, -20 });
    EXPECT_EQ (program(), 54.0f);
    EXPECT_EQ (log.begins, 1);
    EXPECT_EQ (log.ends, 1);
}

TEST_F (WidgetsProgramBox, DeadZoneAndSidewaysMovement)
{
    // 3 or 4 px leave the 2 px dead zone: a drag too short for a step, so no menu.
    drag ({ -3 });
    drag ({ 4 });
    EXPECT_EQ (program(), 50.0f);
    EXPECT_EQ (box->menusShown, 0);

    // Within 2 px it is still a click.
    drag ({ -2, 2 });
    EXPECT_EQ (program(), 50.0f);
    EXPECT_EQ (box->menusShown, 1);

    // Sideways only: never leaves the dead zone, however far.
    const juce::Point<float> down (100.0f, 40.0f);
    box->mouseDown (mouseAt (*box, down, left, down));
    // 200 px sideways with no vertical movement: only vertical distance leaves the dead zone.
    box->mouseDrag (mouseAt (*box, { 300.0f, 40.0f }, left, down));
    box->mouseUp (mouseAt (*box, { 300.0f, 40.0f }, left, down));
    EXPECT_FALSE (box->dragging);
    EXPECT_EQ (box->menusShown, 2);
}

TEST_F (WidgetsProgramBox, ClickOpensAMenuOfEveryProgram)
{
    for (auto button : { left, right })
    {
        const auto before = box->menusShown;
        drag ({}, button);
        ASSERT_EQ (box->menusShown, before + 1);
    }

    // The menu opens against the box itself and wraps into at most five columns.
    EXPECT_EQ (box->options.getTargetComponent(), box.get());
    EXPECT_EQ (box->options.getMaximumNumColumns(), 5);

    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it (box->menu); it.next();)
    {
        const auto& item = it.getItem();
        // Item ids are the program plus one, so id 0 is left free for a dismissed menu.
        EXPECT_EQ (item.itemID, count + 1);
        EXPECT_EQ (item.text, cxr::formatProgram (count, 40));
        // Only the current program, 50, is ticked.
        EXPECT_EQ (item.isTicked, count == 50) << item.text;
        EXPECT_TRUE (item.isEnabled);
        ++count;
    }
    EXPECT_EQ (count, 100);
}

TEST_F (WidgetsProgramBox, MenuChoiceSetsTheProgramAndDismissalChangesNothing)
{
    GestureLog log (host.param (cxr::programParamId));
    drag ({});
    // A click still reports a begin and an end with no value change between them.
    EXPECT_EQ (log.begins, 1);  // the press and release: an empty gesture
    EXPECT_EQ (log.ends, 1);

    // Result 0 is a dismissal and leaves the program as it was.
    box->onResult (0);
    EXPECT_EQ (program(), 50.0f);

    // Id 43 maps back to program 42, and the choice opens and closes a second gesture.
    box->onResult (43);
    EXPECT_EQ (program(), 42.0f);
    EXPECT_EQ (log.begins, 2);  // the choice is a gesture of its own
    EXPECT_EQ (log.ends, 2);

    // Id 101 would be program 100, above the top, so it becomes 99.
    box->onResult (101);  // out of range: clamped
    EXPECT_EQ (program(), 99.0f);
}

TEST_F (WidgetsProgramBox, MenuResultAfterTheBoxIsGoneIsDropped)
{
    drag ({});
    // The callback is copied out so it can still be called after the box is destroyed, as a late
    // menu result would be.
    auto onResult = box->onResult;
    box.reset();
    onResult (43);
    EXPECT_EQ (program(), 50.0f);
}

TEST_F (WidgetsProgramBox, WheelStepsOncePerEventOnlyForVerticalMovement)
{
    // Any vertical delta, however large, is exactly one step; the sign picks the direction,
    // reversed swaps it, and horizontal or zero deltas do nothing.
    struct Case { const char* what; float dx, dy; bool reversed; float expected; };
    const Case cases[] = {
        { "up", 0.0f, 0.1f, false, 51.0f },
        { "big up", 0.0f, 5.0f, false, 51.0f },
        { "down", 0.0f, -0.1f, false, 49.0f },
        { "reversed up", 0.0f, 0.1f, true, 49.0f },
        { "reversed down", 0.0f, -0.1f, true, 51.0f },
        { "sideways", 0.3f, 0.0f, false, 50.0f },
        { "sideways, reversed", -0.3f, 0.0f, true, 50.0f },
        { "no movement", 0.0f, 0.0f, false, 50.0f },
    };

    for (const auto& c : cases)
    {
        host.setPlainValue (cxr::programParamId, 50.0f);
        wheel (c.dx, c.dy, c.reversed);
        EXPECT_EQ (program(), c.expected) << c.what;
    }
}

TEST_F (WidgetsProgramBox, WheelStopsAtTheEnds)
{
    host.setPlainValue (cxr::programParamId, 99.0f);
    GestureLog log (host.param (cxr::programParamId));
    wheel (0.0f, 1.0f);
    EXPECT_EQ (program(), 99.0f);
    // At the top, wheeling up sends no value change to the host at all, not just a repeat of 99.
    EXPECT_EQ (log.changes, 0);

    host.setPlainValue (cxr::programParamId, 0.0f);
    // At the bottom, wheeling down likewise leaves the program at 0.
    wheel (0.0f, -1.0f);
    EXPECT_EQ (program(), 0.0f);
}

} // namespace
