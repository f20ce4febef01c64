// SPDX-License-Identifier: GPL-3.0-or-later
// Notices the processor leaves for the user (a settings file set aside at
// start) reach the panel once, on its timer.
#include "editor_support.h"

#include "plugin/SettingsGuard.h"

#include <cstdlib>
#include <memory>

namespace
{
// HOME in a folder of its own whose processor settings file is one the
// framework's reader would never return from. Set before the processor
// exists (it opens the file as it starts), put back after it is gone.
struct HomeWithHangingSettings
{
    juce::String previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    juce::File home = editortest::freshTempFolder("calyxor-panel-notice");
    juce::File settings, aside;

    HomeWithHangingSettings()
    {
        EXPECT_TRUE(home.createDirectory());
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        settings = CalyxorProcessor::settingsOptions().getDefaultFile();
        aside = settings.getSiblingFile(settings.getFileName() + ".unreadable");
        EXPECT_TRUE(settings.getParentDirectory().createDirectory());
        EXPECT_TRUE(settings.replaceWithText("<PROPERTIES><?x?>1</PROPERTIES>"));
    }

    ~HomeWithHangingSettings()
    {
        ::setenv("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
};

struct NoticeFixture : HomeWithHangingSettings, editortest::EditorFixture
{
    juce::StringArray titles, messages; // of each box shown, in order

    void SetUp() override
    {
        // The seam in place of the warning box: no window opens in a test.
        panel().showNotice = [this](const juce::String& title, const juce::String& message) {
            titles.add(title);
            messages.add(message);
        };
    }
};
} // namespace

TEST_F(NoticeFixture, ASettingsFileSetAsideIsToldOnceOnTheTimer)
{
    ASSERT_TRUE(aside.existsAsFile());
    EXPECT_TRUE(titles.isEmpty()) << "nothing before the first tick";

    editor->timerCallback();
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0], "Settings file set aside");
    EXPECT_TRUE(messages[0].contains(aside.getFullPathName())) << messages[0];
    EXPECT_TRUE(messages[0].replace(aside.getFullPathName(), "").contains(settings.getFullPathName())) << messages[0];

    editor->timerCallback();
    EXPECT_EQ(titles.size(), 1) << "shown once";
    // Nor again in a window opened later.
    editor.reset();
    editor.reset(dynamic_cast<CalyxorEditor*>(processor.createEditor()));
    SetUp();
    editor->timerCallback();
    EXPECT_EQ(titles.size(), 1);
}

TEST_F(NoticeFixture, NoticesOfOneTitleTakenTogetherShareABox)
{
    // As the application posts its own file's notice after the processor's.
    processor.postNotice(cxr::setAsideTitle, "the shell's file");
    processor.postNotice(cxr::notSetAsideTitle, "a third");
    editor->timerCallback();

    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0], cxr::setAsideTitle);
    EXPECT_TRUE(messages[0].contains(settings.getFullPathName()));
    EXPECT_TRUE(messages[0].endsWith("\n\nthe shell's file")) << messages[0];
    EXPECT_EQ(titles[1], cxr::notSetAsideTitle);
    EXPECT_EQ(messages[1], "a third");
}
