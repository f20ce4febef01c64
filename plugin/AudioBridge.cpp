// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioBridge.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace
{
constexpr double fallbackHostRate = 48000.0;

constexpr float signalOnLevel = 0.0631f;   // about -24 dB below full scale
constexpr float signalOffLevel = 0.0447f;  // about -27 dB

// The unit's input is clipped at full scale anyway; holding the resampler's
// input within a few times that keeps its ring and sums finite whatever the
// host sends, so the rounding never sees an infinity or a NaN.
constexpr float unitInputLimit = 8.0f;

constexpr float dcInputScale = 0.000244140625f;  // 2^-12: a unit word as a sample

// Host samples by which the output side trails the newest unit sample it
// needs. Unit samples arrive one unit period (32 us) at a time, so the margin
// must span more than one unit period or the output side finds itself not
// ready and drops a wet sample. Three host samples do that up to 93.75 kHz;
// faster hosts take the next whole number of host samples beyond one unit
// period (four at 96 kHz, seven at 192 kHz).
double outputMargin (double fs)
{
    return std::max (3.0, std::floor (fs / unit::unitSampleRate + 1.1));
}
}

bool AudioBridge::isUsableRate (double rate)
{
    return std::isfinite (rate) && rate >= minHostRate && rate <= maxHostRate;
}

AudioBridge::AudioBridge()
{
    midiQueue.reserve (midiQueueCapacity);
}

bool AudioBridge::configure (double rate)
{
    assert (isUsableRate (rate) && "host rate outside 8 kHz to 384 kHz");
    if (! isUsableRate (rate))
    {
        if (isUsableRate (hostRate))
            return false;
        configureUnchecked (fallbackHostRate);
        return false;
    }
    configureUnchecked (rate);
    return true;
}

void AudioBridge::configureUnchecked (double fs)
{
    hostRate = fs;
    kernel.build (SincKernel::cutoffForHostRate (fs));
    toUnit.reset (fs, unit::unitSampleRate, 0.0, &kernel);
    fromUnit.reset (unit::unitSampleRate, fs, outputMargin (fs) / fs + 2.0 * kernel.halfWidth, &kernel);
    smoothCoeff = static_cast<float> (std::exp (-1.0 / (fs * 0.02)));
    dcCoeff = static_cast<float> (std::exp (-2.0 * 3.141592653589793 * 2.0 / unit::unitSampleRate));
    peakDecay = static_cast<float> (std::exp (-1.0 / (0.03 * unit::unitSampleRate)));
}

void AudioBridge::renderSample (float inL, float inR, bool monoInput, float* outL, float* outR)
{
    if (! std::isfinite (inL))
        inL = 0.0f;
    if (! std::isfinite (inR))
        inR = 0.0f;

    const float step = 1.0f - smoothCoeff;
    for (int k = 0; k < 4; ++k)
    {
        // A non-finite target would stick in the smoothing for good; hold the
        // current gain until a usable target arrives.
        const float target = std::isfinite (gainTarget[k]) ? gainTarget[k] : gainCurrent[k];
        gainCurrent[k] = gainCurrent[k] + (target - gainCurrent[k]) * step;
    }

    float x = monoInput ? inL : (inL + inR) * 0.5f;
    x = std::clamp (x * gainCurrent[0], -unitInputLimit, unitInputLimit);
    toUnit.push (x);

    auto& board = machine.board;
    while (toUnit.ready())
    {
        const float v = toUnit.pull();

        signalPeak = std::max (signalPeak * peakDecay, std::fabs (v));
        if (signalPeak > signalOnLevel)
            board.signalDetect = true;
        else if (signalPeak < signalOffLevel)
            board.signalDetect = false;

        bool clipped = false;
        const int16_t s = quantise (v, clipped);
        if (clipped)
            clipUntil = unitTime + clipHoldSeconds;

        if (! midiQueue.empty())
            feedReceiveQueue();

        int16_t a = 0;
        int16_t b = 0;
        machine.tick (s, a, b);
        unitTime = unitTime + unitSamplePeriod;

        const float xL = static_cast<float> (a) * dcInputScale;
        const float xR = static_cast<float> (b) * dcInputScale;
        const float yL = (xL - dcPrevIn[0]) + dcPrevOut[0] * dcCoeff;
        const float yR = (xR - dcPrevIn[1]) + dcPrevOut[1] * dcCoeff;
        dcPrevIn[0] = xL;
        dcPrevIn[1] = xR;
        dcPrevOut[0] = yL;
        dcPrevOut[1] = yR;
        fromUnit.push (yL, yR);
    }

    float wetL = 0.0f;
    float wetR = 0.0f;
    if (fromUnit.ready())
        fromUnit.pull (wetL, wetR);

    const float m = gainCurrent[1];
    const float w = gainCurrent[3];
    const float g = gainCurrent[2];
    *outL = ((1.0f - m) * inL + (w * m) * wetL) * g;
    *outR = ((1.0f - m) * inR + (w * m) * wetR) * g;
}

int16_t AudioBridge::quantise (float v, bool& clipped)
{
    const double q = std::nearbyint (static_cast<double> (v) * 4096.0);
    clipped = q > 4095.0 || q < -4096.0;
    if (std::isnan (q))
        return 0;
    if (q > 4095.0)
        return 4095;
    if (q < -4096.0)
        return -4096;
    return static_cast<int16_t> (q);
}

void AudioBridge::renderBlock (const float* inL, const float* inR, float* outL, float* outR, int n, bool mono)
{
    if (inR == nullptr)
        inR = inL;
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f;
        float r = 0.0f;
        renderSample (inL[i], inR[i], mono, &l, &r);
        outL[i] = l;
        outR[i] = r;
    }
}

size_t AudioBridge::queueMidi (const uint8_t* bytes, size_t count)
{
    const size_t queued = midiQueue.size();
    const size_t space = queued < midiQueueCapacity ? midiQueueCapacity - queued : 0;
    const size_t taken = std::min (count, space);
    if (taken > 0)
        midiQueue.insert (midiQueue.end(), bytes, bytes + taken);
    return taken;
}

void AudioBridge::feedReceiveQueue()
{
    auto& cpu = machine.cpu;
    const uint32_t pending = cpu.rxWrite - cpu.rxRead;
    if (pending >= receivePendingLimit)
        return;
    const size_t moved = std::min (midiQueue.size(), static_cast<size_t> (receivePendingLimit - pending));
    for (size_t i = 0; i < moved; ++i)
    {
        cpu.rxQueue[cpu.rxWrite & 0xFF] = midiQueue[i];
        ++cpu.rxWrite;
    }
    midiQueue.erase (midiQueue.begin(), midiQueue.begin() + static_cast<std::ptrdiff_t> (moved));
}

bool AudioBridge::latchKeys (uint32_t keyMask, uint32_t queuedKeys, int nextPress)
{
    keyRequest = keyMask;
    const bool queuedPress = nextPress >= 0 && nextPress < unit::keyCount;
    if (queuedPress)
        queuedKeys |= 1u << nextPress;

    // STORE goes last: it stays down while the key pressed after it does,
    // including one that goes down in this very block.
    for (int k = 0; k < unit::keyCount; ++k)
        if (k != storeKey)
            followMask (k, queuedKeys);

    // A press of a key this unit does not have is dropped, not left blocking
    // the queue.
    bool taken = nextPress >= unit::keyCount;
    if (queuedPress && mayPressNext (nextPress))
    {
        keyLatched |= 1u << nextPress;
        keyPressTime[nextPress] = unitTime;
        taken = true;
    }

    followMask (storeKey, queuedKeys);
    machine.board.keys = static_cast<uint16_t> (keyLatched & 0xFFFF);
    return taken;
}

void AudioBridge::followMask (int k, uint32_t queuedKeys)
{
    const uint32_t bit = 1u << k;
    const bool latched = (keyLatched & bit) != 0;
    // A mask bit of a key with a press in the queue belongs to that press.
    const bool requested = (keyRequest & bit) != 0 && (queuedKeys & bit) == 0;
    if (requested && ! latched)
    {
        keyLatched |= bit;
        keyPressTime[k] = unitTime;
    }
    else if (! requested && latched && unitTime - keyPressTime[k] >= keyHoldSeconds
             && ! (k == storeKey && keyPressedSince (keyPressTime[k])))
    {
        keyLatched &= ~bit;
        keyReleaseTime = unitTime;
    }
}

bool AudioBridge::mayPressNext (int key) const
{
    // One key at a time, as a finger would, with a hold's length of nothing
    // down before it: a firmware that scans all keys at once would otherwise
    // see queued presses together and handle them in key order, and a key
    // let go for less than its debounce would not be seen to come up.
    // A latched STORE is the exception: the key after it joins it, once the
    // unit has seen STORE on its own.
    constexpr uint32_t storeBit = 1u << storeKey;
    if ((keyLatched & ~storeBit) != 0 || unitTime - keyReleaseTime < keyHoldSeconds)
        return false;
    if ((keyLatched & storeBit) != 0)
        return key != storeKey && unitTime - keyPressTime[storeKey] >= keyHoldSeconds;
    return true;
}

bool AudioBridge::keyPressedSince (double time) const
{
    for (int k = 0; k < unit::keyCount; ++k)
        if (k != storeKey && ((keyLatched >> k) & 1u) != 0 && keyPressTime[k] >= time)
            return true;
    return false;
}

uint32_t AudioBridge::composeDisplayWord()
{
    uint32_t word = machine.board.displayBits();
    if (clipUntil > unitTime)
        word |= overloadBit;
    displayWord = word;
    return word;
}

bool AudioBridge::refreshNovram()
{
    auto& novram = machine.board.novram;
    if (! novram.eepromChanged)
        return false;
    novram.eepromChanged = false;
    novramBytes = novram.eepromBlock();
    return true;
}
