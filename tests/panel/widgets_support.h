// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the widget tests: a processor that only carries the real
// parameter layout, the program box without its real menu, synthetic mouse
// events and pixel checks on snapshots.

#include "panel/Widgets.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace widgets_test
{

// Just enough of a processor to own a parameter tree built from the product's layout.
struct ParameterHost : juce::AudioProcessor
{
    ParameterHost() : apvts (*this, nullptr, "PARAMS", cxr::createLayout()) {}

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::RangedAudioParameter& param (const juce::String& id) { return *apvts.getParameter (id); }

    float plainValue (const juce::String& id)
    {
        auto& p = param (id);
        return p.convertFrom0to1 (p.getValue());
    }

    void setPlainValue (const juce::String& id, float v)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }

    juce::AudioProcessorValueTreeState apvts;
};

// Records the host gestures and value changes of one parameter.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureLog() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
};

// The program box with its pop-up menu replaced: the test sees what would be shown.
struct TestValueBox : cxr::ValueBox
{
    using cxr::ValueBox::ValueBox;

    void showMenu (juce::PopupMenu m, juce::PopupMenu::Options o, std::function<void (int)> result) override
    {
        ++menusShown;
        menu = std::move (m);
        options = std::move (o);
        onResult = std::move (result);
    }

    int menusShown = 0;
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
    std::function<void (int)> onResult;
};

inline const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
inline const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
inline const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);

// A mouse event on c at pos, pressed at downPos, as JUCE would deliver it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = left,
                                 juce::Point<float> downPos = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPos, now, clicks, pos != downPos);
}

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Colours match when every channel, alpha included, is within tolerance.
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

} // namespace widgets_test
