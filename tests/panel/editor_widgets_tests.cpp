// SPDX-License-Identifier: GPL-3.0-or-later
// Widgets inside the real editor: the program box at the window's scale, the
// knobs following the host and a restored state.
#include "editor_support.h"
#include "repaint_log.h"
#include "widgets_support.h"

#include "plugin/Parameters.h"

#include <functional>
#include <vector>

using editortest::EditorFixture;
using editortest::RepaintLog;

namespace
{
// The panel's program box with the menu seam, at its place in the editor.
struct ScaledProgramBox : EditorFixture
{
    widgets_test::TestValueBox* box = nullptr;

    void SetUp() override
    {
        auto& p = panel();
        auto testBox = std::make_unique<widgets_test::TestValueBox>(*processor.apvts.getParameter(cxr::programParamId), "Program");
        box = testBox.get();
        p.programBox = std::move(testBox);
        p.addAndMakeVisible(*box);
        box->setBounds(190, 446, 230, 70);
    }

    float program()
    {
        auto& param = *processor.apvts.getParameter(cxr::programParamId);
        return param.convertFrom0to1(param.getValue());
    }

    void setProgram(float v)
    {
        auto& param = *processor.apvts.getParameter(cxr::programParamId);
        param.setValueNotifyingHost(param.convertTo0to1(v));
    }

    // A press, moves by each dy in screen pixels (up negative) from the press
    // point, a release: the events carry the box's coordinates of those screen
    // points, as JUCE delivers them to the scaled box.
    void dragOnScreen(const std::vector<float>& screenMoves)
    {
        const juce::Point<float> down(100.0f, 40.0f);
        const auto downOnScreen = box->localPointToGlobal(down);
        box->mouseDown(widgets_test::mouseAt(*box, down, widgets_test::left, down));
        auto at = down;
        for (auto dy : screenMoves)
        {
            at = box->getLocalPoint(nullptr, downOnScreen.translated(0.0f, dy));
            box->mouseDrag(widgets_test::mouseAt(*box, at, widgets_test::left, down));
        }
        box->mouseUp(widgets_test::mouseAt(*box, at, widgets_test::left, down));
    }
};
} // namespace

TEST_F(ScaledProgramBox, DeadZoneIsTwoScreenPixelsAtEveryWindowSize)
{
    // Steps stay 5 panel px: 3 screen px are 5 panel px at 0.6, 30 screen px
    // are 50, 30 and 15 panel px at the three sizes.
    const struct
    {
        int width;
        std::vector<float> moves;
        bool menu;
        float program;
    } cases[] = {
        {708, {-2.0f}, true, 50.0f},       {708, {2.0f}, true, 50.0f},        {708, {-1.0f, 2.0f}, true, 50.0f},
        {708, {-3.0f}, false, 51.0f},      {708, {3.0f}, false, 49.0f},       {708, {-30.0f}, false, 60.0f},
        {1180, {-2.0f}, true, 50.0f},      {1180, {-3.0f}, false, 50.0f},     {1180, {-30.0f}, false, 56.0f},
        {2360, {-2.0f}, true, 50.0f},      {2360, {-3.0f}, false, 50.0f},     {2360, {-30.0f}, false, 53.0f},
    };

    for (const auto& c : cases)
    {
        juce::StringArray moves;
        for (auto dy : c.moves)
            moves.add(juce::String(dy));
        SCOPED_TRACE(juce::String(c.width) + " px wide, screen moves " + moves.joinIntoString(", "));

        editor->setSize(c.width, c.width * 660 / 1180);
        ASSERT_FLOAT_EQ(panel().getTransform().mat00, static_cast<float>(c.width) / 1180.0f);
        setProgram(50.0f);
        const auto menusBefore = box->menusShown;
        dragOnScreen(c.moves);

        EXPECT_EQ(box->menusShown - menusBefore, c.menu ? 1 : 0);
        EXPECT_EQ(box->dragging, !c.menu);
        EXPECT_EQ(program(), c.program);
    }
}

TEST_F(EditorFixture, KnobTextFollowsTheHostAndARestoredStateAndIsRepainted)
{
    auto& knob = *panel().knobs[0]; // INPUT, 130 x 186
    auto& param = *processor.apvts.getParameter(cxr::inputParamId);
    const juce::Rectangle<int> valueBox(14, 132, 102, 26);
    const auto setInput = [&param](float dB) { param.setValueNotifyingHost(param.convertTo0to1(dB)); };

    setInput(-12.0f);
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    setInput(0.0f);

    // What a knob drawn afresh at the parameter's value shows in its box.
    const auto freshValueBox = [&] {
        cxr::Knob fresh(processor.apvts, cxr::inputParamId, "INPUT");
        fresh.setSize(knob.getWidth(), knob.getHeight());
        return widgets_test::snapshot(fresh).getClippedImage(valueBox);
    };
    const auto sameImage = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };

    const struct
    {
        const char* what;
        std::function<void()> change;
        const char* text;
    } cases[] = {
        {"host", [&] { setInput(6.0f); }, "+6.0 dB"},
        {"restored state", [&] { processor.setStateInformation(state.getData(), static_cast<int>(state.getSize())); }, "-12.0 dB"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = widgets_test::snapshot(knob).getClippedImage(valueBox).createCopy();
        auto& log = RepaintLog::attach(knob);
        c.change();
        // The dial repaints itself anyway; only the knob's own repaint reaches the value box.
        EXPECT_TRUE(log.covers(valueBox));
        RepaintLog::detach(knob);

        EXPECT_EQ(param.getCurrentValueAsText(), c.text);
        const auto after = widgets_test::snapshot(knob).getClippedImage(valueBox);
        EXPECT_FALSE(sameImage(after, before));
        EXPECT_TRUE(sameImage(after, freshValueBox()));
    }
}
