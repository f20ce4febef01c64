// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "machine/NovramBlock.h"
#include "plugin/KeyPressQueue.h"
#include "plugin/Parameters.h"
#include "plugin/StateGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class AudioBridge;

class CalyxorProcessor : public juce::AudioProcessor,
                         private juce::Timer
{
public:
    // Where the start-up search takes the executable (or plug-in module) file
    // from. Empty means the framework's currentExecutableFile.
    using FileLocator = std::function<juce::File()>;

    CalyxorProcessor();
    explicit CalyxorProcessor (FileLocator executableLocator);
    ~CalyxorProcessor() override;

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Building and booting a unit (message thread). novramBlock: 32 bytes or
    // null for the default block; program: 0 or more to request, -1 for none.
    void rebuildUnit (const uint8_t* novramBlock, int program);

    // EPROM image, start-up search and settings file (message thread;
    // ImageAndSettings.cpp).
    bool loadRomData (const uint8_t* data, size_t size, juce::String& error);
    bool loadRomFile (const juce::File& file, juce::String& error);
    // True when the image was loaded and runs. error is then empty, or says
    // that its path could not be remembered in the settings file.
    bool tryLoadRomFile (const juce::File& file, juce::String& error);
    void loadDefaultRom();
    juce::PropertiesFile& getSettings();
    // Where the settings file lives and how it is written ("romPath").
    static juce::PropertiesFile::Options settingsOptions();
    // Reads from in until count bytes or the end of the stream; returns the
    // number of bytes read.
    static size_t readUpTo (juce::InputStream& in, uint8_t* dest, size_t count);

    // State (SavedState.cpp).
    void restoreState (const void* data, int sizeInBytes);
    // The state's XML when restoreState would take it (the guard passes it,
    // the framework reads it, its root names the parameter tree); null when
    // the state would be ignored.
    static std::unique_ptr<juce::XmlElement> readRestorableState (const void* data, size_t size);

    // Copies the 32-byte NOVRAM snapshot to dest.
    void getNovramPatches (uint8_t* dest);

    // A panel press of key (message thread): sets its bit in keyMask and
    // queues the press, so the unit sees it held for the hold time even when
    // the release comes before the next block. Releases clear keyMask bits
    // as before.
    void pressKey (int key);

    // Members, in this order.
    juce::AudioProcessorValueTreeState apvts;
    std::vector<uint8_t> rom;
    juce::String romStatus { "no EPROM loaded" };
    juce::String romSha;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<AudioBridge> bridge;
    juce::SpinLock bridgeLock;
    std::atomic<double> sampleRate { 48000.0 };
    juce::RangedAudioParameter* programParam = nullptr;
    std::atomic<float>* programValue = nullptr;
    std::atomic<float>* inputValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    std::atomic<float>* defeatValue = nullptr;
    int32_t lastProgram = -1;
    std::atomic<uint32_t> displayWord { 0xFFFF };
    std::atomic<uint32_t> keyMask { 0 };
    std::atomic<int> unitProgram { -1 };
    std::atomic<bool> programChanged { false };
    juce::SpinLock novramLock;
    NovramBlock novram {};
    juce::AudioBuffer<float> bypassScratch;

    // The Program value (rounded) the audio thread last took from the host or
    // gave it; a host request is only a change against this. Guarded by
    // bridgeLock like lastProgram.
    int32_t lastHostProgram = -1;
    // False while the host runs at a rate the unit cannot be set up for; the
    // audio then passes dry.
    std::atomic<bool> rateUsable { true };
    // Seam for the start-up search; see FileLocator.
    FileLocator executableLocator;

    // A program the unit chose by itself, waiting for the message thread to
    // move it into the Program parameter; -1 when none. The audio thread
    // never calls into the parameter's listeners (they lock). Packed with the
    // Program value the host showed when it was posted (programPost), so the
    // timer can tell that the host has moved on since and drop it.
    std::atomic<int> programForHost { -1 };
    // The Program value the host showed when the last rebuild posted its
    // program through programChanged; -1 for none.
    std::atomic<int> rebuildHostProgram { -1 };
    static constexpr int programPost (int program, int hostProgram) noexcept { return program | (hostProgram << 8); }

    // Panel presses no block has taken yet, in order: pressKey queues them,
    // processBlock hands them to the unit one after another, each held and
    // then let go for the hold time.
    KeyPressQueue keyPresses;

    // Runs after a new unit has booted and just before it is swapped in, with
    // no lock held; lets tests act on the running unit in that window.
    std::function<void()> whileBooting;

    static constexpr size_t romSize = 32768;
    // The parameter tree's type, the root of every saved state.
    static constexpr const char* stateTreeType = "PARAMS";
    static constexpr size_t maxStateBytes = cxr::maxStateBytes;

    // The start-up candidates in search order (exposed for the search's tests).
    juce::Array<juce::File> defaultRomCandidates();

    // The 30 Hz follow of the unit's program (public for the tests; the
    // timer base stays private).
    void timerCallback() override;

private:
    // Builds a unit from image and swaps it in; throws std::bad_alloc with
    // nothing changed. keepRunningNovram: the block is what the running unit
    // held when the build began, and a store the running unit makes while
    // the new one boots must not be lost to the swap.
    void buildAndSwap (const std::vector<uint8_t>& image, const uint8_t* novramBlock, int program,
                       bool keepRunningNovram = false);
    // A new bridge with its unit booted from block and asked for program,
    // set up for rate; not yet published.
    std::unique_ptr<AudioBridge> bootBridge (const std::vector<uint8_t>& image, const NovramBlock& block, int program,
                                             double rate);
    // Moves a program the unit chose into the Program parameter, unless the
    // host has changed Program since hostProgram (-1: no such check).
    void followUnitProgram (int program, int hostProgram);
    void dryBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    float paramOr (const std::atomic<float>* value, float fallback) const noexcept;
    // The bridge's gain targets from the Input, Mix, Output and Defeat values.
    void setGainTargets (AudioBridge& b) const noexcept;
    int programRequestFromParameter() const noexcept;

    // Image files (ImageAndSettings.cpp).
    // Identifies an image read from a file, boots a unit on it and, once that
    // runs, makes it the loaded image; throws std::bad_alloc with nothing changed.
    void bootImage (std::vector<uint8_t> image, const uint8_t* novramBlock, int program,
                    bool keepRunningNovram = false);
    // Reads a candidate image: a regular file of exactly romSize bytes.
    bool readImageFile (const juce::File& file, std::vector<uint8_t>& out, juce::String& error);
    // Digest and status line of an accepted image.
    static void identify (const std::vector<uint8_t>& image, juce::String& sha, juce::String& status);

public:
    // Something the user is to be told once, such as a settings file set
    // aside at start; the panel shows it in a warning box with this title.
    struct Notice
    {
        juce::String title, message;
    };
    // Message thread only: the start-up (getSettings, the standalone
    // application) posts, the editor's timer takes all pending ones.
    void postNotice (const juce::String& title, const juce::String& message);
    std::vector<Notice> takeNotices();
    std::vector<Notice> pendingNotices;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalyxorProcessor)
};
