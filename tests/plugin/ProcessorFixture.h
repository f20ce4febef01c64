// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/AudioBridge.h"
#include "plugin/CalyxorProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace testutil
{
// A folder removed when the tests end.
juce::File scratchRoot();
// Points HOME at a fresh folder, so the settings file is private.
juce::File makePrivateHome();

inline juce::File fixture (const char* path) { return juce::File (juce::String (path)); }
inline juce::File exerciser() { return fixture (CALYXOR_FW_EXERCISER); }
inline juce::File hookVariant() { return fixture (CALYXOR_FW_HOOK_VARIANT); }
inline juce::File blankFF() { return fixture (CALYXOR_FW_BLANK_FF); }

// A processor with a settings file of its own that finds no image by itself:
// its executable "lives" in an empty folder.
inline std::unique_ptr<CalyxorProcessor> makeProcessor()
{
    makePrivateHome();
    const auto folder = scratchRoot().getNonexistentChildFile ("exe", "", false);
    return std::make_unique<CalyxorProcessor> ([folder] { return folder.getChildFile ("Calyxor"); });
}

// A processor running the exerciser firmware at rate, prepared for blocks of
// up to blockSize samples.
inline std::unique_ptr<CalyxorProcessor> makeRunning (double rate = 48000.0, int blockSize = 512)
{
    auto p = makeProcessor();
    p->prepareToPlay (rate, blockSize);
    juce::String error;
    EXPECT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error;
    return p;
}

inline uint8_t ram (CalyxorProcessor& p, int address) { return p.bridge->machine.cpu.iram[address]; }

// Runs blocks of silence (or of a constant) until at least seconds of host
// time have passed.
inline void runFor (CalyxorProcessor& p, double seconds, int blockSize = 256, float level = 0.0f)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = static_cast<int> (seconds * p.sampleRate.load() / blockSize) + 1;
    for (int i = 0; i < blocks; ++i)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, blockSize);
        p.processBlock (buffer, midi);
    }
}

inline void sendMidi (CalyxorProcessor& p, const juce::MidiMessage& message, int blockSize = 256)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    p.processBlock (buffer, midi);
}

inline void setParameter (CalyxorProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

inline float plainValue (CalyxorProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline NovramBlock patches (CalyxorProcessor& p)
{
    NovramBlock block {};
    p.getNovramPatches (block.data());
    return block;
}
} // namespace testutil
