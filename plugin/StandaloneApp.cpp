// SPDX-License-Identifier: GPL-3.0-or-later
// The standalone application: the framework's own standalone application
// class, but the shell's settings file is checked (and, when it fails,
// set aside) before the framework reads it. Same file, same window, same
// quitting; a file set aside is told to the user through the panel.
#include "plugin/CalyxorProcessor.h"
#include "plugin/SettingsGuard.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP

namespace
{
class CalyxorStandaloneApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The framework's class opens the file lazily, when it makes the
        // window, and reads the machine-wide file of the same name as a
        // fallback; the latter is left alone (on Linux it is this very file).
        auto opened = cxr::openCheckedSettings (cxr::standaloneSettingsOptions());
        settings = std::move (opened.file);

        mainWindow.reset (createWindow());
#if JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE
        juce::Desktop::getInstance().setKioskModeComponent (mainWindow.get(), false);
#endif
        mainWindow->setVisible (true);

        if (opened.noticeTitle.isNotEmpty())
            if (auto* processor = dynamic_cast<CalyxorProcessor*> (mainWindow->getAudioProcessor()))
                processor->postNotice (opened.noticeTitle, opened.noticeMessage);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        settings->saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::StandaloneFilterWindow* createWindow()
    {
#ifdef JucePlugin_PreferredChannelConfigurations
        juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
#endif
        return new juce::StandaloneFilterWindow (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false, {}, nullptr
#ifdef JucePlugin_PreferredChannelConfigurations
            ,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> (channels, juce::numElementsInArray (channels))
#else
            ,
            {}
#endif
#if JUCE_DONT_AUTO_OPEN_MIDI_DEVICES_ON_MOBILE
            ,
            false
#endif
        );
    }

    // Declared first: the window writes its position into it as it goes.
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

// In a plug-in build with a custom standalone application this defines
// juce_CreateApplication, which the framework's main calls.
START_JUCE_APPLICATION (CalyxorStandaloneApp)

#endif
