// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the saved-state reader: arbitrary bytes go to
// CalyxorProcessor::setStateInformation under AddressSanitizer and
// UndefinedBehaviorSanitizer.
//
// Build (clang; its compiler-rt development package provides libFuzzer):
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//         -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
//         -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
//         -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
//         -DCALYXOR_BUILD_FUZZ=ON -DCALYXOR_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target state_fuzz
//
// Seed corpus (real saved states, written once by the target itself):
//   mkdir -p build-fuzz/state-corpus
//   CALYXOR_FUZZ_SEED_DIR=build-fuzz/state-corpus build-fuzz/tests/fuzz/state_fuzz -runs=0
//
// Run (each crash, leak or hang is written as crash-*, leak-* or timeout-*
// in the working directory; keep every one as a case in tests/plugin/StateTest.cpp):
//   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
//   build-fuzz/tests/fuzz/state_fuzz -dict=tests/fuzz/state.dict -max_len=4096 \
//         -timeout=5 -rss_limit_mb=2048 -max_total_time=600 build-fuzz/state-corpus
//
// Add -jobs=4 -workers=4 for parallel runs. By default the processor has no
// image, so a restore does not boot a unit and runs are fast.
// CALYXOR_FUZZ_IMAGE=<path of a 32 KB image> (such as our exerciser test
// firmware, <build dir>/firmware/exerciser.bin) restores into a running unit
// instead (much slower: every accepted state boots one).
//
// An input that starts with the container's magic "VC2!" is handed over as
// it is; any other input is first wrapped in a valid header, so that most
// mutations reach the XML reader. Beyond the sanitizers, the target traps when
// a restore leaves a parameter non-finite, when a save is not a state the
// processor accepts again, or when that save, restored into a second instance,
// gives other parameters or another NOVRAM than the instance that saved it, or
// saves other bytes.
#include "FuzzHome.h"
#include "plugin/CalyxorProcessor.h"
#include "plugin/StateGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
CalyxorProcessor* processor = nullptr;
CalyxorProcessor* second = nullptr;  // takes each save of the first

void checkParametersFinite (CalyxorProcessor& p)
{
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! std::isfinite (p.apvts.getRawParameterValue (ranged->getParameterID())->load()))
                __builtin_trap();
}

// The five parameters and the NOVRAM, bit for bit.
std::vector<uint32_t> stateOf (CalyxorProcessor& p)
{
    std::vector<uint32_t> words;
    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const float v = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            uint32_t bits = 0;
            std::memcpy (&bits, &v, sizeof (bits));
            words.push_back (bits);
        }
    NovramBlock novram {};
    p.getNovramPatches (novram.data());
    words.insert (words.end(), novram.begin(), novram.end());
    return words;
}

// The XML text of a state we wrote (it ends in a zero byte).
const char* textOf (const juce::MemoryBlock& state) { return static_cast<const char*> (state.getData()) + 8; }

void writeSeeds (CalyxorProcessor& p, const juce::File& folder)
{
    folder.createDirectory();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    folder.getChildFile ("default.state").replaceWithData (state.getData(), state.getSize());

    const std::pair<const juce::String*, float> values[] = {
        { &cxr::inputParamId, 3.3f }, { &cxr::mixParamId, 12.5f },     { &cxr::outputParamId, -4.0f },
        { &cxr::defeatParamId, 1.0f }, { &cxr::programParamId, 77.0f },
    };
    for (const auto& [id, plain] : values)
    {
        auto* param = p.apvts.getParameter (*id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }
    p.getStateInformation (state);
    folder.getChildFile ("set.state").replaceWithData (state.getData(), state.getSize());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto exe = fuzzhome::start();
    processor = new CalyxorProcessor ([exe] { return exe; });
    second = new CalyxorProcessor ([exe] { return exe; });
    for (auto* p : { processor, second })
    {
        p->prepareToPlay (48000.0, 256);
        if (const char* image = std::getenv ("CALYXOR_FUZZ_IMAGE"))
        {
            juce::String error;
            if (! p->tryLoadRomFile (juce::File (juce::String (image)), error))
            {
                std::fprintf (stderr, "CALYXOR_FUZZ_IMAGE: %s\n", error.toRawUTF8());
                std::abort();
            }
        }
    }
    if (const char* seeds = std::getenv ("CALYXOR_FUZZ_SEED_DIR"))
        writeSeeds (*processor, juce::File::getCurrentWorkingDirectory().getChildFile (seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > CalyxorProcessor::maxStateBytes)
        return 0;
    juce::MemoryBlock block;
    if (size >= 4 && std::memcmp (data, "VC2!", 4) == 0)
    {
        block.append (data, size);
    }
    else
    {
        const uint32_t length = static_cast<uint32_t> (size);
        const uint8_t header[8] = { 'V', 'C', '2', '!',
                                    static_cast<uint8_t> (length),       static_cast<uint8_t> (length >> 8),
                                    static_cast<uint8_t> (length >> 16), static_cast<uint8_t> (length >> 24) };
        block.append (header, sizeof (header));
        block.append (data, size);
    }

    processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    checkParametersFinite (*processor);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    if (! cxr::isAcceptableStateBlock (saved.getData(), saved.getSize())
        || saved.getSize() > CalyxorProcessor::maxStateBytes)
        __builtin_trap();

    // A save always holds all five parameters and the NOVRAM, so the second
    // instance keeps nothing of its earlier inputs: it stands for a new one.
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    if (stateOf (*second) != stateOf (*processor))
    {
        std::fprintf (stderr, "the save restores to other parameters or another NOVRAM\n");
        __builtin_trap();
    }
    juce::MemoryBlock again;
    second->getStateInformation (again);
    if (again != saved)
    {
        std::fprintf (stderr, "saved:\n%s\nsaved again:\n%s\n", textOf (saved), textOf (again));
        __builtin_trap();
    }
    return 0;
}
