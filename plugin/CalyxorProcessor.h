// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "machine/NovramBlock.h"
#include "plugin/Parameters.h"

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

    // EPROM image (message thread).
    bool loadRomData (const uint8_t* data, size_t size, juce::String& error);
    bool loadRomFile (const juce::File& file, juce::String& error);
    bool tryLoadRomFile (const juce::File& file, juce::String& error);
    void loadDefaultRom();
    juce::PropertiesFile& getSettings();
    // Where the settings file lives and how it is written ("romPath").
    static juce::PropertiesFile::Options settingsOptions();

    // State.
    void restoreState (const void* data, int sizeInBytes);

    // Copies the 32-byte NOVRAM snapshot to dest.
    void getNovramPatches (uint8_t* dest);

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
    // never calls into the parameter's listeners (they lock).
    std::atomic<int> programForHost { -1 };

    static constexpr size_t romSize = 32768;
    static constexpr size_t maxStateBytes = 1 << 20;

    // The start-up candidates in search order (exposed for the search's tests).
    juce::Array<juce::File> defaultRomCandidates();

    // The 30 Hz follow of the unit's program (public for the tests; the
    // timer base stays private).
    void timerCallback() override;

private:
    // Builds a unit from image and swaps it in; throws std::bad_alloc with
    // nothing changed.
    void buildAndSwap (const std::vector<uint8_t>& image, const uint8_t* novramBlock, int program);
    // Identifies an image read from a file, boots a unit on it and, once that
    // runs, makes it the loaded image; throws std::bad_alloc with nothing changed.
    void bootImage (std::vector<uint8_t> image, const uint8_t* novramBlock, int program);
    // Reads a candidate image: a regular file of exactly romSize bytes.
    bool readImageFile (const juce::File& file, std::vector<uint8_t>& out, juce::String& error);
    // Digest and status line of an accepted image.
    static void identify (const std::vector<uint8_t>& image, juce::String& sha, juce::String& status);
    void dryBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    float paramOr (const std::atomic<float>* value, float fallback) const noexcept;
    // The bridge's gain targets from the Input, Mix, Output and Defeat values.
    void setGainTargets (AudioBridge& b) const noexcept;
    int programRequestFromParameter() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CalyxorProcessor)
};
