// SPDX-License-Identifier: GPL-3.0-or-later
// The panel tests' entry point: JUCE's GUI side runs headless (components,
// snapshots, fonts; no window is ever put on a screen).
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

namespace
{
std::filesystem::path testHome;
pid_t homeOwner = 0;

// Also runs when a death test's child leaves through exit(); a forked child
// shares the parent's home and must leave it alone.
void removeTestHome()
{
    if (!testHome.empty() && ::getpid() == homeOwner)
    {
        std::error_code ignored;
        std::filesystem::remove_all(testHome, ignored);
    }
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    // A home of its own for every run: loading an image writes the processor's
    // settings file, which must neither touch the user's nor leak into the
    // start-up search of a test running beside this one. A death test's child,
    // started afresh from this binary, inherits its parent's home and leaves
    // the removal to it.
    namespace fs = std::filesystem;
    if (const char* inherited = std::getenv("CALYXOR_PANEL_TEST_HOME"))
    {
        ::setenv("HOME", inherited, 1);
    }
    else
    {
        testHome = fs::temp_directory_path() / ("calyxor-panel-tests-" + std::to_string(std::random_device{}()));
        fs::create_directories(testHome);
        homeOwner = ::getpid();
        std::atexit(removeTestHome);
        ::setenv("HOME", testHome.c_str(), 1);
        ::setenv("CALYXOR_PANEL_TEST_HOME", testHome.c_str(), 1);
    }
    ::unsetenv("XDG_CONFIG_HOME");

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
