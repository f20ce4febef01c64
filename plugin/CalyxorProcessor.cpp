// SPDX-License-Identifier: GPL-3.0-or-later
// CalyxorProcessor: the plug-in shell, the audio blocks, building and swapping
// the unit, and the follow of its program. The image files, the start-up
// search and the settings file are in ImageAndSettings.cpp; saving and
// restoring the state is in SavedState.cpp.
#include "plugin/CalyxorProcessor.h"

#include "machine/Machine.h"
#include "plugin/AudioBridge.h"

#if CALYXOR_HAS_PANEL
#include "panel/CalyxorEditor.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{
constexpr int bootTicks = 9375;     // 0.3 s of unit time
constexpr int requestTicks = 6250;  // 0.2 s
constexpr int maxBootAttempts = 3;

NovramBlock defaultNovram()
{
    NovramBlock block {};
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t> (i + 1);
    return block;
}
} // namespace

//==============================================================================
CalyxorProcessor::CalyxorProcessor() : CalyxorProcessor (FileLocator {}) {}

CalyxorProcessor::CalyxorProcessor (FileLocator locator)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateTreeType, cxr::createLayout()),
      executableLocator (std::move (locator))
{
    novram = defaultNovram();
    programParam = apvts.getParameter (cxr::programParamId);
    programValue = apvts.getRawParameterValue (cxr::programParamId);
    inputValue = apvts.getRawParameterValue (cxr::inputParamId);
    mixValue = apvts.getRawParameterValue (cxr::mixParamId);
    outputValue = apvts.getRawParameterValue (cxr::outputParamId);
    defeatValue = apvts.getRawParameterValue (cxr::defeatParamId);

    try
    {
        loadDefaultRom();
    }
    catch (...)
    {
    }

    startTimerHz (30);
}

CalyxorProcessor::~CalyxorProcessor()
{
    stopTimer();
}

//==============================================================================
const juce::String CalyxorProcessor::getName() const { return "Calyxor"; }
void CalyxorProcessor::releaseResources() {}
double CalyxorProcessor::getTailLengthSeconds() const { return 15.0; }
bool CalyxorProcessor::acceptsMidi() const { return true; }
bool CalyxorProcessor::producesMidi() const { return false; }
bool CalyxorProcessor::isMidiEffect() const { return false; }
bool CalyxorProcessor::hasEditor() const { return true; }
int CalyxorProcessor::getNumPrograms() { return 1; }
int CalyxorProcessor::getCurrentProgram() { return 0; }
void CalyxorProcessor::setCurrentProgram (int) {}
const juce::String CalyxorProcessor::getProgramName (int) { return "Unit"; }
void CalyxorProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* CalyxorProcessor::createEditor()
{
#if CALYXOR_HAS_PANEL
    return new CalyxorEditor (*this);
#else
    return new juce::GenericAudioProcessorEditor (*this);
#endif
}

bool CalyxorProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
           && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

//==============================================================================
float CalyxorProcessor::paramOr (const std::atomic<float>* value, float fallback) const noexcept
{
    const float v = value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
    return std::isfinite (v) ? v : fallback;
}

void CalyxorProcessor::setGainTargets (AudioBridge& b) const noexcept
{
    b.gainTarget[0] = juce::Decibels::decibelsToGain (paramOr (inputValue, 0.0f));
    b.gainTarget[1] = paramOr (mixValue, 50.0f) * 0.01f;
    b.gainTarget[2] = juce::Decibels::decibelsToGain (paramOr (outputValue, 0.0f));
    b.gainTarget[3] = paramOr (defeatValue, 0.0f) < 0.5f ? 1.0f : 0.0f;
}

int CalyxorProcessor::programRequestFromParameter() const noexcept
{
    // The Program range is 0..99; a value outside it (or not finite) can only
    // come from a broken host and reads as the default.
    const float v = paramOr (programValue, 1.0f);
    if (v < -0.5f || v >= 99.5f)
        return 1;
    return static_cast<int> (std::lroundf (v));
}

//==============================================================================
void CalyxorProcessor::prepareToPlay (double newRate, int samplesPerBlock)
{
    // The wet path lags the dry one by a few samples; the host is told of none.
    setLatencySamples (0);
    const int n = std::max (1, samplesPerBlock);
    if (bypassScratch.getNumChannels() != 2 || bypassScratch.getNumSamples() != n)
        bypassScratch.setSize (2, n, false, false, true);

    const juce::SpinLock::ScopedLockType lock (bridgeLock);
    // Presses made while the audio was stopped would otherwise reach the unit
    // in a burst when it starts. Blocks take presses only under this lock.
    keyPresses.clear();

    if (! AudioBridge::isUsableRate (newRate))
    {
        // Nothing can be set up for such a rate: the audio passes dry until
        // the host prepares again with a real one.
        rateUsable.store (false);
        return;
    }

    sampleRate.store (newRate);
    if (bridge != nullptr && std::abs (bridge->hostRate - newRate) > 0.5)
        bridge->configure (newRate);
    rateUsable.store (true);
}

void CalyxorProcessor::dryBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const float mix = paramOr (mixValue, 50.0f);
    const float gain = (1.0f - mix * 0.01f) * juce::Decibels::decibelsToGain (paramOr (outputValue, 0.0f));
    if (buffer.getNumChannels() > 0)
        buffer.applyGain (gain);
    midi.clear();
}

void CalyxorProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // A device with a single output hands over one channel: the unit then
    // hears that channel and writes its left output back into it.
    const bool mono = getTotalNumInputChannels() == 1 || channels == 1;
    if (n > 0 && channels >= 2 && getTotalNumInputChannels() == 1 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (! bridgeLock.tryEnter())
    {
        dryBlock (buffer, midi);
        return;
    }
    if (bridge == nullptr || channels == 0 || ! rateUsable.load (std::memory_order_relaxed))
    {
        // No unit can take the panel's presses now; kept, they would reach
        // the next one in a burst.
        keyPresses.clear();
        dryBlock (buffer, midi);
        bridgeLock.exit();
        return;
    }

    AudioBridge& b = *bridge;
    unit::Machine& m = b.machine;

    for (const auto event : midi)
        b.queueMidi (event.data, static_cast<size_t> (std::max (0, event.numBytes)));
    midi.clear();

    // Host to unit: only a change of the parameter is a request, so a value
    // the unit itself set (or one it cannot be told, above 99) is never sent
    // back to it.
    const int hostProgram = programRequestFromParameter();
    if (hostProgram != lastHostProgram)
    {
        lastHostProgram = hostProgram;
        programForHost.store (-1, std::memory_order_relaxed);
        if (hostProgram != lastProgram && m.hooksValid)
        {
            m.pendingProgram = std::clamp (hostProgram, 0, 99);
            lastProgram = hostProgram;
        }
    }

    setGainTargets (b);

    // The mask is read before the queue: pressKey queues a press before it
    // sets the mask bit, so a press this block sees in the mask is in the
    // queue too and is not taken twice.
    const uint32_t held = keyMask.load();
    if (b.latchKeys (held, keyPresses.keys(), keyPresses.front()))
        keyPresses.pop();
    b.feedReceiveQueue();

    if (n > 0)
    {
        float* left = buffer.getWritePointer (0);
        if (channels >= 2)
        {
            float* right = buffer.getWritePointer (1);
            b.renderBlock (left, right, left, right, n, mono);
        }
        else
        {
            float discard = 0.0f;
            for (int i = 0; i < n; ++i)
                b.renderSample (left[i], left[i], true, left + i, &discard);
        }
    }

    const bool novramChanged = b.refreshNovram();
    b.composeDisplayWord();
    if (novramChanged)
    {
        if (novramLock.tryEnter())
        {
            novram = b.novramBytes;
            novramLock.exit();
        }
        else
        {
            m.board.novram.eepromChanged = true;  // retried next block
        }
    }

    // Unit to host: a program the firmware chose by itself. The message
    // thread moves it into the parameter; programs above 99 have no host
    // value and stay with the unit.
    const int u = m.currentProgram();
    if (u != lastProgram && m.pendingProgram < 0)
    {
        lastProgram = u;
        if (u <= 99)
            programForHost.store (programPost (u, hostProgram), std::memory_order_relaxed);
    }
    else if (! m.hooksValid && u <= 99 && u != hostProgram)
    {
        // This unit cannot be asked for a program, so the host's change went
        // nowhere: the parameter follows the unit back instead of showing a
        // program that is not running.
        programForHost.store (programPost (u, hostProgram), std::memory_order_relaxed);
    }

    unitProgram.store (u, std::memory_order_release);
    displayWord.store (b.displayWord, std::memory_order_release);
    bridgeLock.exit();
}

void CalyxorProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // The unit runs on a copy, in pieces of the scratch's size: the audio
    // thread never grows the scratch.
    const int chunk = bypassScratch.getNumChannels() >= 2 ? bypassScratch.getNumSamples() : 0;
    if (chunk > 0 && channels > 0)
    {
        int done = 0;
        do
        {
            const int len = std::min (chunk, n - done);
            juce::AudioBuffer<float> scratch (bypassScratch.getArrayOfWritePointers(), 2, len);
            if (len > 0)
            {
                scratch.copyFrom (0, 0, buffer, 0, done, len);
                scratch.copyFrom (1, 0, buffer, channels > 1 ? 1 : 0, done, len);
            }
            processBlock (scratch, midi);
            done += len;
        } while (done < n);
    }
    else
    {
        midi.clear();
    }

    if (getTotalNumInputChannels() == 1 && channels > 1 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
}

//==============================================================================
void CalyxorProcessor::rebuildUnit (const uint8_t* novramBlock, int program)
{
    if (rom.empty())
    {
        std::unique_ptr<AudioBridge> old;
        {
            const juce::SpinLock::ScopedLockType lock (bridgeLock);
            old = std::move (bridge);
            lastProgram = -1;
            lastHostProgram = -1;
            programForHost.store (-1);
        }
        unitProgram.exchange (-1);
        return;
    }
    buildAndSwap (rom, novramBlock, program);
}

std::unique_ptr<AudioBridge> CalyxorProcessor::bootBridge (const std::vector<uint8_t>& image, const NovramBlock& block,
                                                          int program, double rate)
{
    auto fresh = std::make_unique<AudioBridge>();
    unit::Machine& m = fresh->machine;

    m.loadImage (image.data(), image.size());
    m.reset();
    m.board.novram.loadEeprom (block);

    int16_t outA = 0, outB = 0;
    for (int i = 0; i < bootTicks; ++i)
        m.tick (0, outA, outB);
    m.board.novram.eepromChanged = false;
    fresh->unitTime = 0.3;
    fresh->novramBytes = m.board.novram.eepromBlock();

    fresh->configure (rate);

    if (program >= 0 && program != m.currentProgram() && m.hooksValid)
    {
        m.pendingProgram = std::min (program, 99);
        for (int i = 0; i < requestTicks; ++i)
            m.tick (0, outA, outB);
        fresh->unitTime += 0.2;
    }
    fresh->refreshNovram();
    fresh->composeDisplayWord();

    // The new unit starts at the gains the host has now, not at the defaults.
    setGainTargets (*fresh);
    std::copy (std::begin (fresh->gainTarget), std::end (fresh->gainTarget), std::begin (fresh->gainCurrent));
    return fresh;
}

void CalyxorProcessor::buildAndSwap (const std::vector<uint8_t>& image, const uint8_t* novramBlock, int program,
                                     bool keepRunningNovram)
{
    NovramBlock block = defaultNovram();
    if (novramBlock != nullptr)
        std::memcpy (block.data(), novramBlock, block.size());

    // The Program value the new unit answers to: the one it was asked for, or
    // the one the host shows now. Only a later change of the parameter is a
    // request, so the first block does not send a stale value over the
    // program the unit booted into; the timer moves the parameter there.
    const int hostReference = program >= 0 ? program : programRequestFromParameter();

    for (int attempt = 1;; ++attempt)
    {
        auto fresh = bootBridge (image, block, program, sampleRate.load());
        const int p = fresh->machine.currentProgram();
        if (whileBooting)
            whileBooting();

        std::unique_ptr<AudioBridge> old;
        {
            const juce::SpinLock::ScopedLockType lock (bridgeLock);
            // The running unit went on while this one booted. Had it stored
            // its NOVRAM meanwhile (a STORE the user finished during a load),
            // the swap would drop that store: boot again from what it holds
            // now. A firmware that never stops storing cannot keep the load
            // waiting for ever.
            if (keepRunningNovram && bridge != nullptr && attempt < maxBootAttempts)
            {
                const auto running = bridge->machine.board.novram.eepromBlock();
                if (running != block)
                {
                    block = running;
                    continue;
                }
            }
            // A rate the host set while this unit was being built (prepareToPlay
            // stores it under this lock). Configured before anything changes, so
            // a failure here leaves the running unit and the image as they were.
            const double now = sampleRate.load();
            if (std::abs (fresh->hostRate - now) > 0.5)
                fresh->configure (now);
            old = std::move (bridge);
            bridge = std::move (fresh);
            lastProgram = p;
            lastHostProgram = hostReference;
            programForHost.store (-1);
            // The snapshot is taken while no block can run: the old unit can no
            // longer copy its NOVRAM over the new one's. The audio thread only
            // ever tries novramLock while it holds bridgeLock, so waiting for it
            // here cannot deadlock.
            {
                const juce::SpinLock::ScopedLockType novramGuard (novramLock);
                novram = bridge->novramBytes;
            }
            displayWord.exchange (bridge->displayWord);
        }
        unitProgram.exchange (p);
        rebuildHostProgram.store (programRequestFromParameter());
        programChanged.exchange (true);
        old.reset();
        return;
    }
}

//==============================================================================
void CalyxorProcessor::followUnitProgram (int p, int hostProgram)
{
    if (p < 0 || p > 99 || programParam == nullptr)
        return;
    const int shown = programRequestFromParameter();
    if (p == shown)
        return;
    // A change the host made after the unit's program was posted is newer:
    // the next block asks the unit for it instead.
    if (hostProgram >= 0 && shown != hostProgram)
        return;
    programParam->setValueNotifyingHost (programParam->convertTo0to1 (static_cast<float> (p)));
}

void CalyxorProcessor::timerCallback()
{
    if (programChanged.exchange (false))
        followUnitProgram (unitProgram.load(), rebuildHostProgram.load());

    const int post = programForHost.exchange (-1);
    if (post >= 0)
        followUnitProgram (post & 0xFF, post >> 8);
}

void CalyxorProcessor::pressKey (int key)
{
    if (key < 0 || key >= unit::keyCount)
        return;
    // The queue first, then the mask bit: processBlock reads them the other
    // way round (see there).
    keyPresses.push (key);
    keyMask.fetch_or (1u << key);
}

void CalyxorProcessor::getNovramPatches (uint8_t* dest)
{
    const juce::SpinLock::ScopedLockType lock (novramLock);
    std::memcpy (dest, novram.data(), novram.size());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CalyxorProcessor();
}
