// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace cxr
{

// One instance each for the whole program; inline variables are initialised
// before any later static in every file that includes this header.
inline const juce::String inputParamId { "/Calyxor/Front/Input" };
inline const juce::String mixParamId { "/Calyxor/Front/Mix" };
inline const juce::String outputParamId { "/Calyxor/Front/Output" };
inline const juce::String defeatParamId { "/Calyxor/Front/Defeat" };
inline const juce::String programParamId { "/Calyxor/Unit/Program" };

// Group names by the tens digit of a program number; program 0 reads "Defeat".
extern const char* const programGroupNames[10];

// The five host parameters in host order: Input, Mix, Output, Defeat, Program.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Value texts. The maximum length is ignored; the full text is returned, with
// a full stop as decimal separator whatever the locale.
juce::String formatDecibels (float value, int maximumLength);
juce::String formatPercent (float value, int maximumLength);
juce::String formatProgram (int value, int maximumLength);
int parseProgram (const juce::String& text);

} // namespace cxr
