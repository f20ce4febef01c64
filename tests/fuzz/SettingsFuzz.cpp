// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the settings files' check: arbitrary bytes are written as the
// standalone shell's settings file and opened through
// cxr::openCheckedSettings (what the application and the processor's
// getSettings do at start), under AddressSanitizer and
// UndefinedBehaviorSanitizer. Whatever the check lets through is then used as
// the shell uses it from start to quit: the audio setup parsed and its
// channel masks read, the saved state decoded and restored into a processor,
// the window place read, the files made of "lastStateFile" (by the shell's
// menu) and "romPath" (by the processor's start-up search), and a save,
// which parses every value again.
//
// Build (as state_fuzz; see StateFuzz.cpp):
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//         -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
//         -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
//         -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
//         -DCALYXOR_BUILD_FUZZ=ON -DCALYXOR_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target settings_fuzz
//
// Seed corpus (files the framework writes, and the shapes that used to end a
// start, written once by the target itself):
//   mkdir -p build-fuzz/settings-corpus
//   CALYXOR_FUZZ_SEED_DIR=build-fuzz/settings-corpus build-fuzz/tests/fuzz/settings_fuzz -runs=0
//
// Run (each crash, leak or hang is written as crash-*, leak-* or timeout-*
// in the working directory; keep every one as a case in tests/plugin/SettingsTest.cpp):
//   UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
//   build-fuzz/tests/fuzz/settings_fuzz -dict=tests/fuzz/settings.dict -max_len=16384 \
//         -timeout=5 -rss_limit_mb=2048 -max_total_time=600 build-fuzz/settings-corpus
//
// -max_len above 8192 lets inputs reach the rule on where the root's start
// tag ends. Beyond the sanitizers, the target traps when the verdict on the
// file differs from isAcceptableSettingsText on its bytes, when a refused
// file is not found intact under its new name, or when an accepted file
// declares a saved state beyond the state limit.
#include "FuzzHome.h"
#include "plugin/CalyxorProcessor.h"
#include "plugin/SettingsGuard.h"
#include "tests/support/ShellSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
CalyxorProcessor* processor = nullptr;

void writeBytes (const juce::File& file, const void* data, size_t size)
{
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), static_cast<std::streamsize> (size));
}

std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The size the shell's decoder would give the block: the text before the
// first '.', read as the framework reads it; 0 without a '.'.
size_t declaredStateSize (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    return dot < 0 ? 0 : static_cast<size_t> (text.substring (0, dot).getIntValue());
}

void writeSeeds (CalyxorProcessor& p, const juce::File& folder)
{
    folder.createDirectory();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    {
        juce::PropertiesFile written (folder.getChildFile ("shell.settings"), cxr::standaloneSettingsOptions());
        testutil::writeShellSettings (written, testutil::typicalAudioSetup(), state);
    }
    {
        juce::PropertiesFile written (folder.getChildFile ("processor.settings"), CalyxorProcessor::settingsOptions());
        written.setValue ("romPath", "/home/user/roms/unit.bin");
        written.saveIfNeeded();
    }

    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 1000; ++i)
        deep += "<a>";
    const std::string bom = "\xef\xbb\xbf";
    const std::pair<const char*, std::string> shapes[] = {
        { "bom.settings", bom + "<PROPERTIES><VALUE name=\"romPath\" val=\"/a/./b/../x.bin\"/></PROPERTIES>" },
        { "paths.settings", "<PROPERTIES><VALUE name=\"lastStateFile\" val=\"/&#1076;&#x1D11E;/./../&quot;s\"/>"
                            "<VALUE name=\"romPath\" val=\"/./././x.bin\"/></PROPERTIES>" },
        { "masks.settings", "<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP audioDeviceInChans=\"1011\""
                            " audioDeviceOutChans=\"11\"/></VALUE></PROPERTIES>" },
        { "deep.settings", deep },
        { "pi.settings", "<PROPERTIES><?x?>1</PROPERTIES>" },
        { "state-size-max.settings", "<PROPERTIES><VALUE name=\"filterState\" val=\"-1.AAAA\"/></PROPERTIES>" },
        { "state-2gb.settings", "<PROPERTIES><VALUE name=\"filterState\" val=\"2000000000.\"/></PROPERTIES>" },
        { "value-pi.settings", "<PROPERTIES><VALUE name=\"x\" val=\"&lt;a&gt;&lt;?x?&gt;1&lt;/a&gt;\"/></PROPERTIES>" },
        { "late-root.settings", "<!--" + std::string (8170, '-') + "-->\n<PROPERTIES a=\">\"/>" },
    };
    for (const auto& [name, text] : shapes)
        writeBytes (folder.getChildFile (name), text.data(), text.size());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto exe = fuzzhome::start();
    processor = new CalyxorProcessor ([exe] { return exe; });
    processor->prepareToPlay (48000.0, 256);

    if (const char* seeds = std::getenv ("CALYXOR_FUZZ_SEED_DIR"))
        writeSeeds (*processor, juce::File::getCurrentWorkingDirectory().getChildFile (seeds));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto options = cxr::standaloneSettingsOptions();
    const auto file = options.getDefaultFile();
    const auto aside = file.getSiblingFile (file.getFileName() + cxr::setAsideSuffix);
    file.getParentDirectory().createDirectory();
    writeBytes (file, data, size);

    {
        auto opened = cxr::openCheckedSettings (options);
        const bool accepted = opened.noticeTitle.isEmpty();
        if (accepted != cxr::isAcceptableSettingsText (reinterpret_cast<const char*> (data), size))
            __builtin_trap();
        if (! accepted)
        {
            const auto kept = readBytes (aside);
            if (file.exists() || kept.size() != size || (size > 0 && std::memcmp (kept.data(), data, size) != 0))
                __builtin_trap();
        }

        auto& props = *opened.file;
        if (declaredStateSize (props.getValue ("filterState")) > cxr::maxStateBytes)
            __builtin_trap();
        // The processor's start-up search makes a file of "romPath" too.
        if (const auto path = props.getValue ("romPath"); juce::File::isAbsolutePath (path))
            juce::ignoreUnused (juce::File (path));
        testutil::useAtStartAsTheShellDoes (props, *processor);
        testutil::quitAsTheShellDoes (props, *processor);
    }

    file.deleteFile();
    aside.deleteFile();
    return 0;
}
