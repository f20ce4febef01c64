// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzz target sets up once: the framework, and a home and an
// executable folder of the process's own, so that no user file is touched and
// the start-up search finds no image.
#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>

#include <unistd.h>

namespace fuzzhome
{
// One folder per process (parallel jobs each write their own files); never
// destroyed, so the exit handler that removes it can still use it.
inline const juce::File& scratchFolder()
{
    static const juce::File* folder = []
    {
        auto* f = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("calyxor-fuzz-" + juce::String (::getpid()), "",
                                                                false));
        f->createDirectory();
        std::atexit ([] { scratchFolder().deleteRecursively(); });
        return f;
    }();
    return *folder;
}

// Starts the framework for the whole run and points HOME into the scratch
// folder. Returns the file a processor is to take as its executable: it
// "lives" in an empty folder.
inline juce::File start()
{
    // Never destroyed: the framework stays up for the whole run.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);

    const auto home = scratchFolder().getChildFile ("home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return scratchFolder().getChildFile ("exe").getChildFile ("Calyxor");
}
} // namespace fuzzhome
