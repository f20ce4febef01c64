// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's cost: CPU time per second of audio through a unit running
// the exerciser firmware (boot, key scan, MIDI service and its echo DSP
// program), the time to build and boot a unit, the time to restore and save
// states, the worst one the state guard lets through among them, and the
// time to open and first use each settings file, the worst one the settings
// check lets through among them.
#include "plugin/AudioBridge.h"
#include "plugin/CalyxorProcessor.h"
#include "plugin/SettingsGuard.h"
#include "plugin/StateGuard.h"
#include "tests/support/ShellSettings.h"
#include "tests/support/StateBlocks.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using testutil::container;
using testutil::repeated;

std::unique_ptr<CalyxorProcessor> makeRunning (double rate, int blockSize)
{
    auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
    p->prepareToPlay (rate, blockSize);
    juce::String error;
    if (! p->tryLoadRomFile (juce::File (CALYXOR_FW_EXERCISER), error))
        return nullptr;
    return p;
}

// One second of a 440 Hz tone at the host rate, played round and round.
struct Tone
{
    std::vector<float> samples;
    size_t position = 0;

    explicit Tone (double rate) : samples (static_cast<size_t> (rate))
    {
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 440.0 * i / rate));
    }

    void fill (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        if (position + static_cast<size_t> (n) > samples.size())
            position = 0;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, samples.data() + position, n);
        position += static_cast<size_t> (n);
    }
};

// range(0): host rate in Hz; range(1): block size.
void processBlock (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    auto p = makeRunning (rate, blockSize);
    if (p == nullptr)
    {
        state.SkipWithError ("could not load the exerciser firmware");
        return;
    }
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Tone tone (rate);
    for (int i = 0; i < static_cast<int> (rate / blockSize); ++i)  // a second to settle
    {
        tone.fill (buffer);
        p->processBlock (buffer, midi);
    }

    // Refilling the input is part of the loop: a copy, small beside a block.
    int64_t samples = 0;
    for (auto _ : state)
    {
        tone.fill (buffer);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        samples += blockSize;
    }
    // Seconds of audio per second of CPU time.
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (samples) / rate,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK (processBlock)
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 64, 512 } })
    ->Unit (benchmark::kMicrosecond);

// range(0): the program to ask for after the boot, -1 for none.
void rebuildUnit (benchmark::State& state)
{
    auto p = makeRunning (48000.0, 512);
    if (p == nullptr)
    {
        state.SkipWithError ("could not load the exerciser firmware");
        return;
    }
    const int program = static_cast<int> (state.range (0));
    for (auto _ : state)
        p->rebuildUnit (nullptr, program);
}
BENCHMARK (rebuildUnit)->Arg (-1)->Arg (42)->Unit (benchmark::kMillisecond);

//==============================================================================
// As much of everything the guard limits as one state can hold: every
// element, every attribute, the whole size, and the whole reference budget
// in one value, its references at the end where each costs the reader most.
std::string worstAcceptedState()
{
    const std::string mix = "<PARAM id=\"/Calyxor/Front/Mix\" value=\"20\"/>";
    const std::string children = repeated ("<X/>", cxr::maxStateElements - 2) + mix;
    std::string root = "<PARAMS";
    for (int i = 0; i < cxr::maxStateAttributes - 3; ++i)
        root += " a" + std::to_string (i) + "=\"" + std::string (100, 'x') + "\"";
    const size_t frame = root.size() + std::string (" r=\"\">").size() + children.size() + std::string ("</PARAMS>").size();
    const size_t valueLength = cxr::maxStateBytes - 9 - frame;
    const size_t references = cxr::maxStateReferenceCost / valueLength;
    const std::string value = std::string (valueLength - 4 * references, 'x') + repeated ("&lt;", references);
    return root + " r=\"" + value + "\">" + children + "</PARAMS>";
}

juce::MemoryBlock stateForCase (int which)
{
    switch (which)
    {
        case 0:
        {
            // What the processor itself writes.
            auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
            juce::MemoryBlock own;
            p->getStateInformation (own);
            return own;
        }
        case 1: return container (worstAcceptedState());
        // Two states that took the reader seconds before the reference budget;
        // now refused.
        case 2: return container ("<PARAMS a='" + repeated ("\xf4\x8f\xbf\xbf&lt;", 131059) + "'/>");
        default: return container ("<PARAMS a='" + repeated ("a&lt;", 200000) + "'/>");
    }
}

// range(0): 0 the processor's own save, 1 the worst state the guard accepts,
// 2 and 3 two slow states it refuses. No image is loaded, so no unit boots:
// this is the state's own cost.
void restoreState (benchmark::State& state)
{
    const auto block = stateForCase (static_cast<int> (state.range (0)));
    const bool accepted = cxr::isAcceptableStateBlock (block.getData(), block.getSize());
    if (accepted != (state.range (0) < 2))
    {
        state.SkipWithError ("the guard does not judge this state as expected");
        return;
    }
    auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
    for (auto _ : state)
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    state.counters["bytes"] = static_cast<double> (block.getSize());
}
BENCHMARK (restoreState)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

// range(0) as above, 0 and 1 only: the save that follows a restore.
void saveState (benchmark::State& state)
{
    const auto block = stateForCase (static_cast<int> (state.range (0)));
    auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
    p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    juce::MemoryBlock saved;
    for (auto _ : state)
        p->getStateInformation (saved);
    state.counters["bytes"] = static_cast<double> (saved.getSize());
}
BENCHMARK (saveState)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);
//==============================================================================
// As much of everything the settings check limits as one file can hold: the
// whole size, every element and attribute, the whole decoding budget in
// references (each costs the reader most when the values are short, so they
// are spread over every attribute), both paths at their limit and made of
// "./" segments (the framework's clean-up is quadratic), both channel masks
// at their limit, and the worst saved state the state guard accepts.
std::string worstAcceptedSettings()
{
    const std::string path = "/" + repeated ("./", (cxr::maxPathBytes - 6) / 2) + "x.bin";
    const std::string mask = "1" + std::string (cxr::maxChannelMaskLength - 1, '0');
    const auto state = container (worstAcceptedState()).toBase64Encoding().toStdString();
    const auto value = [] (const std::string& name, const std::string& val)
    { return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n"; };

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    head += value ("romPath", path) + value ("lastStateFile", path);
    head += "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\" audioDeviceRate=\"48000.0\""
            " audioDeviceBufferSize=\"512\" audioDeviceInChans=\""
            + mask + "\" audioDeviceOutChans=\"" + mask + "\"/>\n  </VALUE>\n";
    head += value ("shouldMuteInput", "0") + value ("windowX", "40") + value ("windowY", "25")
            + value ("filterState", state);
    const std::string tail = "</PROPERTIES>\n";
    // The root, seven values and the device setup; their attributes and the
    // one that pads the file to its limit below.
    const int headElements = 9, headAttributes = 19;

    // The rest of the elements, each with a name, a value and its share of
    // the remaining attributes, each of those with its share of the
    // references; "&amp;" reads back as '&', so no value is parsed again.
    const int fillers = cxr::maxSettingsElements - headElements;
    const int attributes = cxr::maxSettingsAttributes - headAttributes - fillers;  // besides the names
    const auto referencesFor = [] (size_t k) { return k * cxr::referenceToll + k * (k - 1) / 2; };
    const size_t perAttribute = [&]
    {
        size_t k = 1;
        while (static_cast<size_t> (attributes) * referencesFor (k + 1) <= cxr::maxSettingsDecodingCost)
            ++k;
        return k;
    }();
    std::string fill;
    for (int i = 0; i < fillers; ++i)
    {
        fill += "  <VALUE name=\"f" + std::to_string (i) + "\"";
        const int share = attributes / fillers + (i < attributes % fillers ? 1 : 0);
        for (int a = 0; a < share; ++a)
            fill += (a == 0 ? " val=\"" : " a" + std::to_string (a) + "=\"") + repeated ("&amp;", perAttribute) + "\"";
        fill += "/>\n";
    }
    // The size that is left, as plain text in the last value.
    const size_t used = head.size() + fill.size() + tail.size() + std::string (" p=\"\"").size();
    fill.insert (fill.size() - 3, " p=\"" + std::string (cxr::maxSettingsBytes - used, 'x') + "\"");
    return head + fill + tail;
}

// Writes text as the settings file that options name, in a home of its own.
void writeSettings (const juce::PropertiesFile::Options& options, const std::string& text)
{
    const auto file = options.getDefaultFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());
}

// range(0): 0 the file as the application writes it, 1 the worst the check
// accepts. The processor's start: the check, the framework's read and the
// start-up search, which makes a file of "romPath". No image is found.
void openProcessorSettings (benchmark::State& state)
{
    std::string text;
    if (state.range (0) == 0)
    {
        juce::PropertiesFile written (CalyxorProcessor::settingsOptions());
        written.setValue ("romPath", "/home/user/roms/unit.bin");
        written.saveIfNeeded();
        text = CalyxorProcessor::settingsOptions().getDefaultFile().loadFileAsString().toStdString();
    }
    else
    {
        text = worstAcceptedSettings();
    }
    if (! cxr::isAcceptableSettingsText (text.data(), text.size()))
    {
        state.SkipWithError ("the settings check refuses the file");
        return;
    }
    writeSettings (CalyxorProcessor::settingsOptions(), text);
    for (auto _ : state)
    {
        auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
        if (! p->takeNotices().empty())
            state.SkipWithError ("the file was not opened as it is");
    }
    state.counters["bytes"] = static_cast<double> (text.size());
}
BENCHMARK (openProcessorSettings)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);

// range(0) as above. The shell's start: the check and the framework's read,
// then what it reads at start (the audio setup, whose channel masks the
// device manager reads, the window's place, the input mute, the saved state,
// restored into a processor without an image, so no unit boots) and the file
// its menu makes of "lastStateFile".
void openShellSettings (benchmark::State& state)
{
    auto p = std::make_unique<CalyxorProcessor> ([] { return juce::File ("/nonexistent/Calyxor"); });
    std::string text;
    const auto options = cxr::standaloneSettingsOptions();
    if (state.range (0) == 0)
    {
        juce::MemoryBlock own;
        p->getStateInformation (own);
        juce::PropertiesFile written (options);
        testutil::writeShellSettings (written, testutil::typicalAudioSetup(), own);
        text = options.getDefaultFile().loadFileAsString().toStdString();
    }
    else
    {
        text = worstAcceptedSettings();
    }
    if (! cxr::isAcceptableSettingsText (text.data(), text.size()))
    {
        state.SkipWithError ("the settings check refuses the file");
        return;
    }
    writeSettings (options, text);
    for (auto _ : state)
    {
        auto opened = cxr::openCheckedSettings (options);
        if (opened.noticeTitle.isNotEmpty())
            state.SkipWithError ("the file was not opened as it is");
        testutil::useAtStartAsTheShellDoes (*opened.file, *p);
    }
    state.counters["bytes"] = static_cast<double> (text.size());
}
BENCHMARK (openShellSettings)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // A settings file of its own, never the user's.
    auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("calyxor-bench-home", "", false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    home.deleteRecursively();
    return 0;
}
