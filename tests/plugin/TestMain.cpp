// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessorFixture.h"

#include <cstdlib>
#include <unistd.h>

namespace testutil
{
juce::File scratchRoot()
{
    // Built once per process; the pid in the name keeps concurrent test runs apart, and
    // getNonexistentChildFile picks a fresh name if one is taken.
    static const juce::File root = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("calyxor-plugin-tests-" + juce::String (::getpid()), "", false);
        folder.createDirectory();
        return folder;
    }();
    return root;
}

juce::File makePrivateHome()
{
    // HOME is pointed at a new folder under the scratch root, so anything resolved from HOME lands
    // there.
    auto home = scratchRoot().getNonexistentChildFile ("home", "", false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
}
} // namespace testutil

int main (int argc, char** argv)
{
    // Every test runs with a settings file of its own making, never the user's.
    testutil::makePrivateHome();
    int result = 0;
    {
        // Scoped so JUCE shuts down before the scratch folder is deleted.
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    // Removes the private home too; the exit code is RUN_ALL_TESTS's.
    testutil::scratchRoot().deleteRecursively();
    return result;
}
