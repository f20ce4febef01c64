// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

#include "panel/LookAndFeel.h"

class CalyxorProcessor;

// The plug-in's editor: owns the panel look-and-feel and the 1180 x 660 panel,
// scales the panel to the window and polls the processor 30 times a second.
class CalyxorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    class Content;

    // What one poll found changed and therefore repainted.
    struct PollResult
    {
        bool display = false;
        uint32_t leds = 0; // bit i: leds[i] was toggled
        bool patches = false;
        bool status = false;

        bool any() const noexcept { return display || leds != 0 || patches || status; }
    };

    explicit CalyxorEditor(CalyxorProcessor& processor);
    ~CalyxorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // One panel poll without the flush of the native windows: copies what the
    // audio side published into the widgets and repaints only what changed.
    PollResult poll();

    // Takes the notices the processor has pending and shows each through the
    // panel's showNotice, once; notices of one title taken together share a
    // box (a start that set aside both settings files says so in one).
    void showNotices();

    // The look-and-feel is declared first so that it outlives the panel that uses it.
    cxr::LookAndFeel lookAndFeel;
    std::unique_ptr<Content> content;
};
