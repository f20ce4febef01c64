// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/Parameters.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace cxr
{

// Indexed by the tens digit, so programs 1 to 9 share entry 0 with 10 to 19; formatProgram never
// reads entry 0 for program 0, which it names Defeat.
const char* const programGroupNames[10] = { "Reverb", "Reverb", "Reverb", "Gate", "Reverse",
                                            "Flange", "Chorus", "Delay",  "Delay", "Effects" };

namespace
{
// printf with the "C" locale's full stop, whatever the process locale says:
// snprintf follows LC_NUMERIC, so the separator is fixed up afterwards.
juce::String printNumber (const char* format, double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), format, value);
    // None of these formats asks for digit grouping, so the only comma snprintf can write is the
    // decimal separator.
    for (char* c = text; *c != 0; ++c)
        if (*c == ',')
            *c = '.';
    return juce::String (text);
}
} // namespace

juce::String formatDecibels (float value, int)
{
    const double v = value;
    // Only positive values get a sign added, so 6 reads "+6.0 dB" and 0 reads "0.0 dB"; negative
    // values keep snprintf's own minus.
    return (v > 0.0 ? "+" : "") + printNumber ("%.1f", v) + " dB";
}

juce::String formatPercent (float value, int)
{
    // %g drops trailing zeros, so 50 reads "50 %" and 12.5 reads "12.5 %".
    return printNumber ("%g", static_cast<double> (value)) + " %";
}

juce::String formatProgram (int value, int)
{
    // Values above 99 take the last group. For example, 37 has tens digit 3 and reads "37 Gate",
    // and 7 reads "07 Reverb".
    const char* group = value <= 0 ? "Defeat" : value > 99 ? programGroupNames[9] : programGroupNames[value / 10];
    char text[32];
    std::snprintf (text, sizeof (text), "%02d ", value);
    return juce::String (text) + group;
}

int parseProgram (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    // Saturates, however many digits follow: a number beyond the int range
    // reads as INT_MAX or INT_MIN, which the Program range clamps to 99 or 0.
    constexpr long long bound = static_cast<long long> (std::numeric_limits<int>::max()) + 1;
    long long result = 0;
    // Reading stops at the first non-digit, so a displayed text such as "37 Gate" parses back to
    // 37, and text with no digits gives 0.
    while (*p >= '0' && *p <= '9')
    {
        result = std::min (result * 10 + (*p - '0'), bound);
        ++p;
    }
    if (negative)
        return static_cast<int> (-result);  // -bound is INT_MIN
    return static_cast<int> (std::min (result, bound - 1));
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;
    // Input and Output share one attribute set, so both show their values the same way.
    const auto decibels = Attributes().withLabel ("dB").withStringFromValueFunction (formatDecibels);
    const auto percent = Attributes().withLabel ("%").withStringFromValueFunction (formatPercent);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Steps of 0.1 match the one decimal place that formatDecibels shows.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { inputParamId, 1 }, "Input",
                                                             juce::NormalisableRange<float> (-30.0f, 12.0f, 0.1f),
                                                             0.0f, decibels));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { mixParamId, 1 }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f),
                                                             50.0f, percent));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { outputParamId, 1 }, "Output",
                                                             juce::NormalisableRange<float> (-30.0f, 12.0f, 0.1f),
                                                             0.0f, decibels));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { defeatParamId, 1 }, "Defeat",
                                                              juce::StringArray { "off", "on (effect cut)" }, 0));
    // Program is an integer from 0 to 99 with text conversion both ways, so a host can type a
    // number, with or without the group name after it.
    layout.add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID { programParamId, 1 }, "Program", 0, 99, 1,
        juce::AudioParameterIntAttributes().withStringFromValueFunction (formatProgram)
            .withValueFromStringFunction (parseProgram)));
    return layout;
}

} // namespace cxr
