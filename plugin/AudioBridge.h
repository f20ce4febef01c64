// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Resampler.h"
#include "SincKernel.h"
#include "machine/Machine.h"
#include "machine/NovramBlock.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// One running unit and everything that ties it to the host's audio stream:
// gains, the two resamplers between the host rate and the unit's 31,250 Hz,
// DC blockers, the level detector, the clip hold, and the per-block state
// (keys, display word, MIDI bytes, NOVRAM copy).
//
// Every member function except the constructor and configure() is real-time
// safe: no allocation, no lock, no exception. The bridge has no locks of its
// own; whoever holds it runs it from one thread at a time.
class AudioBridge
{
public:
    static constexpr size_t midiQueueCapacity = 4096;
    static constexpr uint32_t receivePendingLimit = 16;
    static constexpr double unitSamplePeriod = 3.2e-5;   // seconds of unit time per unit sample
    static constexpr double clipHoldSeconds = 0.15;
    static constexpr double keyHoldSeconds = 0.06;
    static constexpr int storeKey = 13;
    static constexpr uint32_t overloadBit = 1u << 20;
    static constexpr double minHostRate = 8000.0;
    static constexpr double maxHostRate = 384000.0;

    // True for the host rates configure() accepts: finite, minHostRate to
    // maxHostRate. The one definition for whoever hands a rate to a bridge.
    static bool isUsableRate (double rate);

    AudioBridge();
    AudioBridge (const AudioBridge&) = delete;
    AudioBridge& operator= (const AudioBridge&) = delete;

    unit::Machine machine;
    double hostRate = 0.0;
    float gainTarget[4] { 1.0f, 0.5f, 1.0f, 1.0f };   // input gain, mix 0..1, output gain, wet gain
    float gainCurrent[4] { 1.0f, 0.5f, 1.0f, 1.0f };
    float smoothCoeff = 0.0f;
    float dcPrevIn[2] {};
    float dcPrevOut[2] {};
    float dcCoeff = 0.0f;
    SincKernel kernel;
    Resampler toUnit;
    StereoResampler fromUnit;
    float signalPeak = 0.0f;
    float peakDecay = 0.0f;
    double clipUntil = 0.0;
    uint32_t keyRequest = 0;
    uint32_t keyLatched = 0;
    double keyPressTime[unit::keyCount] {};
    double unitTime = 0.0;
    uint32_t displayWord = 0xFFFF;
    std::vector<uint8_t> midiQueue;     // capacity midiQueueCapacity, reserved at construction
    NovramBlock novramBytes {};
    double keyReleaseTime = -std::numeric_limits<double>::infinity();  // unit time a key last came up

    // Sets the bridge up for a host rate (8 kHz to 384 kHz): kernel, both
    // resamplers, the smoothing and detector coefficients. The unit and the
    // rest of the state carry over. Allocates; not for the audio thread.
    // The wet path then trails the dry input by twice the kernel's half width
    // plus three host samples (four at 96 kHz, seven at 192 kHz, where three
    // host samples are shorter than one unit sample). Below 29 kHz the kernel's
    // cutoff drops to 0.4 of the host rate, so nothing aliases either way.
    // A rate outside that range is a caller's bug; in a release build it
    // leaves an already configured bridge as it was (returns false), and an
    // unconfigured one is set up for 48 kHz so that it stays safe to run.
    bool configure (double hostRate);

    // One host sample: feeds the unit, ticks it as often as the input allows
    // and mixes its wet output with the dry input. Non-finite input samples
    // count as silence. Queued MIDI bytes are topped up into the CPU's
    // receive queue before every unit sample, so MIDI reaches the firmware at
    // the wire rate whatever the host's block size.
    void renderSample (float inL, float inR, bool monoInput, float* outL, float* outR);

    // renderSample over a block; in place is fine (out may equal in). inR may
    // be null, then the left input stands for both channels.
    void renderBlock (const float* inL, const float* inR, float* outL, float* outR, int n, bool mono);

    // Appends one MIDI event's bytes, cut at the queue's end when it does not
    // fit whole. Returns the number of bytes taken.
    size_t queueMidi (const uint8_t* bytes, size_t count);

    // Moves queued bytes into the CPU's receive queue while fewer than 16 are
    // unread there. Called at block start and, through renderSample, before
    // every unit sample.
    void feedReceiveQueue();

    // Latches the panel keys once per block and writes the latched bits to
    // the board. A key is let go once it has been held for keyHoldSeconds of
    // unit time and its keyMask bit is clear.
    //
    // Queued presses (KeyPressQueue) reach the unit one after another, as a
    // person's would: nextPress, the oldest (-1 for none), goes down only
    // when no other key is down and none has come up for a hold time, so a
    // firmware that scans all keys at once never sees two queued presses
    // together, and sees a key pressed twice come up in between. The one
    // exception is a latched STORE: once the unit has seen it on its own for
    // a hold time, the next press joins it, and STORE stays down as long as
    // a key pressed after it does, so the two are held and let go together.
    // queuedKeys has a bit for every key with a press in the queue: keyMask
    // neither presses those ahead of their turn nor keeps them down (a key
    // still down from an earlier press is let go for the next one).
    // Keys in keyMask with no queued press are latched at once.
    // Returns true when nextPress was taken.
    bool latchKeys (uint32_t keyMask, uint32_t queuedKeys = 0, int nextPress = -1);

    // Composes displayWord from the board (digits with their ageing, the four
    // lights) and the clip hold (OVLD), stores and returns it.
    uint32_t composeDisplayWord();

    // The 13-bit unit word nearest to v * 4096 (ties to even), limited to
    // -4096..4095; clipped tells whether the limit acted.
    static int16_t quantise (float v, bool& clipped);

    // When the firmware has stored a changed EEPROM since the last call:
    // clears the machine's change flag, refills novramBytes and returns true.
    bool refreshNovram();

private:
    void configureUnchecked (double rate);
    // Latches key k from the mask or lets it go once its hold is over.
    void followMask (int k, uint32_t queuedKeys);
    // True when the queued press of key may go down in this block.
    bool mayPressNext (int key) const;
    // True while a key other than STORE, latched at or after time, is down.
    bool keyPressedSince (double time) const;
};
