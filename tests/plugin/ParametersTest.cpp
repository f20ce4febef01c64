// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorFixture.h"

#include <climits>
#include <clocale>
#include <random>
#include <set>
#include <string>

namespace
{
struct TextCase
{
    const char* function;
    float value;
    const char* text;
};

TEST (Parameters, ValueTexts)
{
    // Decibels carry a sign, and -0.04 rounds to "-0.0 dB" but keeps its minus. Percent drops a
    // zero fraction but keeps 12.5. Programs pad to two digits, and values outside 0-99 keep their
    // digits with the name of the nearest end.
    const TextCase cases[] = {
        { "dB", 0.0f, "0.0 dB" },       { "dB", 12.0f, "+12.0 dB" },  { "dB", -30.0f, "-30.0 dB" },
        { "dB", 2.5f, "+2.5 dB" },      { "dB", -0.04f, "-0.0 dB" },  { "%", 50.0f, "50 %" },
        { "%", 12.5f, "12.5 %" },       { "%", 0.0f, "0 %" },         { "%", 100.0f, "100 %" },
        { "prog", 0, "00 Defeat" },     { "prog", 1, "01 Reverb" },   { "prog", 29, "29 Reverb" },
        { "prog", 30, "30 Gate" },      { "prog", 45, "45 Reverse" }, { "prog", 99, "99 Effects" },
        { "prog", -3, "-3 Defeat" },    { "prog", 150, "150 Effects" },
    };
    for (const auto& c : cases)
    {
        const juce::String f (c.function);
        const auto text = f == "dB" ? cxr::formatDecibels (c.value, 3)
                        : f == "%"  ? cxr::formatPercent (c.value, 3)
                                    : cxr::formatProgram (static_cast<int> (c.value), 3);
        EXPECT_EQ (text, juce::String (c.text)) << c.function << " " << c.value;
    }

    // Leading blanks are skipped and the number ends at the first non-digit. Text with no digits
    // gives 0, and a leading minus is kept.
    const std::pair<const char*, int> parses[] = { { "  42 Delay", 42 }, { "Reverb", 0 }, { "", 0 },
                                                   { "-7x", -7 },        { "07 Reverb", 7 }, { "\t 99", 99 } };
    for (const auto& [text, value] : parses)
        EXPECT_EQ (cxr::parseProgram (text), value) << "'" << text << "'";
}

TEST (Parameters, TextsKeepAFullStopInACommaLocale)
{
    // Locales are tried in turn until setlocale accepts one. It returns null for a locale that is
    // not installed.
    const char* locales[] = { "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "nl_NL.UTF-8" };
    const char* applied = nullptr;
    for (auto* l : locales)
        if ((applied = std::setlocale (LC_NUMERIC, l)) != nullptr)
            break;
    if (applied == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ (cxr::formatDecibels (2.5f, 0), "+2.5 dB");
    EXPECT_EQ (cxr::formatPercent (12.5f, 0), "12.5 %");
    // LC_NUMERIC is put back to "C" so that later tests format with a full stop.
    std::setlocale (LC_NUMERIC, "C");
}

TEST (Parameters, LayoutOrderDefaultsAndProgramTexts)
{
    auto p = testutil::makeProcessor();
    const auto& params = p->getParameters();
    // Exactly five parameters are expected, in this order, with the names and defaults listed
    // below.
    ASSERT_EQ (params.size(), 5);

    const juce::String ids[] = { cxr::inputParamId, cxr::mixParamId, cxr::outputParamId, cxr::defeatParamId,
                                 cxr::programParamId };
    const char* names[] = { "Input", "Mix", "Output", "Defeat", "Program" };
    const float defaults[] = { 0.0f, 50.0f, 0.0f, 0.0f, 1.0f };
    for (int i = 0; i < 5; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), ids[i]);
        EXPECT_EQ (param->getName (64), names[i]);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), defaults[i]) << names[i];
        EXPECT_FLOAT_EQ (testutil::plainValue (*p, ids[i]), defaults[i]) << names[i];
    }
    EXPECT_EQ (params[0]->getLabel(), "dB");
    EXPECT_EQ (params[1]->getLabel(), "%");
    EXPECT_EQ (params[3]->getText (1.0f, 64), "on (effect cut)");
    EXPECT_EQ (params[0]->getText (params[0]->getDefaultValue(), 64), "0.0 dB");

    auto* program = p->programParam;
    std::set<juce::String> texts;
    // Each of programs 0 to 99 has a text that starts with its two-digit number and parses back to
    // the same value. The set size of 100 shows that no two texts are alike.
    for (int v = 0; v <= 99; ++v)
    {
        const auto text = program->getText (program->convertTo0to1 (static_cast<float> (v)), 64);
        EXPECT_TRUE (text.startsWith (juce::String (v).paddedLeft ('0', 2))) << text;
        EXPECT_FLOAT_EQ (program->convertFrom0to1 (program->getValueForText (text)), static_cast<float> (v));
        texts.insert (text);
    }
    EXPECT_EQ (texts.size(), 100u);
}

// What a digit string means as an int, worked out apart from parseProgram:
// the exact value in long double (exact to 19 digits, far past the int range
// beyond), then held within the int range.
int saturatedValue (const std::string& digits, bool negative)
{
    long double v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int> (v);
}

TEST (Parameters, ProgramTextsOfAnyLengthSaturate)
{
    // The fixed seed makes the random digit strings the same on every run.
    std::mt19937 random (1234);
    std::uniform_int_distribution<int> digit (0, 9);
    std::vector<std::string> numbers;
    // For each length from 1 to 25 there are: all nines, a power of ten, zeros ending in 7 (always
    // the value 7), and four random strings.
    for (size_t length = 1; length <= 25; ++length)
    {
        numbers.push_back (std::string (length, '9'));
        numbers.push_back ("1" + std::string (length - 1, '0'));
        numbers.push_back (std::string (length - 1, '0') + "7");
        for (int i = 0; i < 4; ++i)
        {
            std::string text;
            for (size_t k = 0; k < length; ++k)
                text += static_cast<char> ('0' + digit (random));
            numbers.push_back (text);
        }
    }
    // These edges sit at and just past INT_MAX, at and around 2^32, at INT64_MAX and its
    // successor, and past 2^64.
    for (const char* edge : { "2147483647", "2147483648", "2147483649", "4294967295", "4294967296", "4294967297",
                              "9223372036854775807", "9223372036854775808", "18446744073709551617" })
        numbers.push_back (edge);

    for (const auto& number : numbers)
    {
        for (const bool negative : { false, true })
        {
            const auto text = (negative ? "-" : "") + number;
            const int expected = saturatedValue (number, negative);
            EXPECT_EQ (cxr::parseProgram (juce::String (text)), expected) << text;
            // A leading space and a trailing name must not change the parsed value.
            EXPECT_EQ (cxr::parseProgram (juce::String (" " + text + " Reverb")), expected) << text;
        }
    }

    // Through the parameter, the range clamp then gives the nearest program.
    auto p = testutil::makeProcessor();
    auto* program = p->programParam;
    // Out-of-range text first saturates to INT_MAX or INT_MIN, and the 0-99 range then clamps it.
    // For example, 2147483648 becomes INT_MAX and then 99.
    const std::pair<const char*, float> clamped[] = {
        { "2147483648", 99.0f },  { "-2147483649", 0.0f }, { "4294967297", 99.0f },
        { "-4294967297", 0.0f }, { "99999999999999999999999", 99.0f }, { "42", 42.0f },
    };
    for (const auto& [text, value] : clamped)
        EXPECT_EQ (program->convertFrom0to1 (program->getValueForText (text)), value) << text;
}
} // namespace
