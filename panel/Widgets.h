// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The front panel's widgets. An internal header: only the editor's source and
// the panel tests include it. Each widget is a plain component whose public
// members the editor and its poll write directly; whoever changes them repaints.

#include "machine/NovramBlock.h"
#include "panel/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace cxr
{

// A round lamp showing one bit of the processor's display word.
class Led : public juce::Component
{
public:
    int32_t bitIndex = 0;                // the poll uses bitIndex & 31
    juce::Colour colour = accentOrange;  // lit colour; the panel sets green or red
    bool on = false;

    void paint (juce::Graphics&) override;
};

// The unit's two-digit seven-segment display.
class SevenSeg : public juce::Component
{
public:
    SevenSeg();

    // Active low, as the unit latches them: a set bit is a dark segment, 0xFF a blank digit.
    uint8_t segments[2] { 0xFF, 0xFF };  // [0] left digit, [1] right digit

    // Bit of the segment byte for the segments a (top) to g (middle).
    static constexpr int segmentBits[7] { 4, 5, 2, 1, 0, 6, 3 };

    // The seven segment outlines of digit k (0 left, 1 right) for a display of
    // the given size, slanted, in the component's coordinates, in the order a-g.
    static std::array<juce::Path, 7> segmentPaths (float width, float height, int k);

    void paint (juce::Graphics&) override;
};

// One of the fourteen panel keys: reports presses and releases through onPress.
class KeyButton : public juce::Component
{
public:
    explicit KeyButton (juce::String legend);

    std::function<void (bool)> onPress;  // true at every press, false at every release
    juce::String legend;
    bool down = false;                   // a mouse button is held on the key
    bool latched = false;                // drawn latched (only the STORE key's handler sets it)
    float legendScale = 0.62f;           // legend height as a share of the key face height

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};

// A rotary dial bound to one parameter, with its value text and caption under it.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramID, juce::String label);
    ~Knob() override;

    juce::Slider slider;
    juce::String label;
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    void paint (juce::Graphics&) override;
    void resized() override;
};

// A numeric field bound to one parameter: drag, wheel, or click for a menu of every value.
class ValueBox : public juce::Component
{
public:
    ValueBox (juce::RangedAudioParameter& param, juce::String label);
    ~ValueBox() override;

    juce::RangedAudioParameter& param;
    juce::String label;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    float value = 0.0f;           // the parameter's value in its own units
    float dragStartValue = 0.0f;
    int32_t dragStartY = 0;
    bool dragging = false;        // moved more than 2 screen px vertically since the last press

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    // The menu of every value, current one ticked; item ID = value + 1.
    juce::PopupMenu buildMenu();

    // What a menu result does: 0 (dismissed) nothing, otherwise sets ID - 1.
    void applyMenuResult (int result);

protected:
    // Shows the menu without blocking and reports the chosen item ID (0 when
    // dismissed) through onResult. Tests replace it, so no real menu opens.
    virtual void showMenu (juce::PopupMenu menu, juce::PopupMenu::Options options,
                           std::function<void (int)> onResult);

private:
    float clampToRange (float v) const;
};

// A stomp switch bound to an on/off parameter: each press flips it.
class Footswitch : public juce::Component
{
public:
    explicit Footswitch (juce::RangedAudioParameter& param);
    ~Footswitch() override;

    juce::RangedAudioParameter& param;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    bool on = false;              // the parameter's value is at least 0.5

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
};

// The MIDI channel and the 32 MIDI patches, as the NOVRAM holds them.
class PatchTable : public juce::Component
{
public:
    NovramBlock patches {};       // copy of the processor's snapshot, written by the poll

    // Channel setting 0-31, gathered from bit 7 of bytes 0-4 (byte 0 the lowest bit).
    int midiChannel() const;
    juce::String headerText() const;
    juce::String patchNumberText (int i) const;  // "01" ... "32"
    juce::String programText (int i) const;      // program of patch i + 1, at least two digits

    void paint (juce::Graphics&) override;
};

} // namespace cxr
