// SPDX-License-Identifier: GPL-3.0-or-later
// Internal to the panel: included by CalyxorEditor.cpp and the panel tests only.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

#include "panel/CalyxorEditor.h"
#include "panel/Widgets.h"

namespace cxr
{
// A caption that the panel draws itself (not a component).
struct PanelLabel
{
    juce::Rectangle<int> bounds;
    juce::String text;
    float fontHeight = 0.0f;
    juce::Colour colour;
    juce::Justification justification{juce::Justification::centred};
};

// A titled frame that the panel draws itself (not a component).
struct SectionFrame
{
    juce::Rectangle<int> bounds;
    juce::String title;
};

} // namespace cxr

// The whole front panel at its fixed logical size of 1180 x 660.
class CalyxorEditor::Content : public juce::Component
{
public:
    static constexpr int panelWidth = 1180;
    static constexpr int panelHeight = 660;
    static constexpr int keyCount = 14;
    static constexpr int storeKeyNumber = 13;

    explicit Content(CalyxorProcessor& processor);
    ~Content() override;

    void paint(juce::Graphics&) override;

    // Opens the asynchronous EPROM chooser; its result goes to romChosen.
    void chooseRom();

    // What the chooser does with the file the user picked: hands it to the
    // processor's loader, warns when it was refused or its path could not be
    // remembered, and repaints the panel. An empty file (the dialog was
    // cancelled) does nothing.
    void romChosen(const juce::File& file);

    // The key number that keyButtons[i] drives, in creation order.
    static int keyNumberAt(int index) noexcept;

    CalyxorProcessor& processor;
    cxr::SevenSeg display;
    juce::OwnedArray<cxr::Led> leds;
    juce::OwnedArray<cxr::KeyButton> keyButtons;
    juce::OwnedArray<cxr::Knob> knobs;
    std::unique_ptr<cxr::ValueBox> programBox;
    std::unique_ptr<cxr::Footswitch> footswitch;
    cxr::PatchTable patchTable;
    cxr::KeyButton* storeKey = nullptr;
    juce::TextButton loadButton{"LOAD EPROM..."};
    juce::String statusText;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::Array<cxr::PanelLabel> labels;
    juce::Array<cxr::SectionFrame> sections;

    // Shows the loader's message when a chosen image was refused ("EPROM not
    // loaded") or loaded without its path being remembered ("EPROM path not
    // remembered"); the default opens a warning box with that title. Tests put
    // their own here.
    std::function<void(const juce::String& title, const juce::String& message)> showLoadError;

    // Shows a notice the processor left for the user (a settings file set
    // aside at start), once; the default opens a warning box with that
    // title. Tests put their own here.
    std::function<void(const juce::String& title, const juce::String& message)> showNotice;

private:
    void addKnob(const juce::String& paramId, const juce::String& label, juce::Rectangle<int> bounds);
    cxr::KeyButton* addKey(int keyNumber, const juce::String& legend, juce::Rectangle<int> bounds);
    void handleKey(int keyNumber, cxr::KeyButton& key, bool pressed);
    void releaseHeldKeys();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
};
