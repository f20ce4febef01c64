// SPDX-License-Identifier: GPL-3.0-or-later
// The processor driving our exerciser firmware: MIDI, keys, display, NOVRAM,
// the program exchange with the host, and the dry and bypassed paths.
#include "ProcessorFixture.h"

#include <cmath>
#include <limits>

using namespace testutil;

namespace
{
constexpr int ramProgram = 0x23;
constexpr int ramRxCount = 0x32;
constexpr int ramRxDropped = 0x33;
constexpr int ramStores = 0x37;
constexpr uint32_t storeKey = 1u << 13;
// The exerciser's active-low segment bytes for the digits 0 to 9.
constexpr uint8_t segments[10] = { 0x88, 0xDB, 0xC4, 0xC1, 0x93, 0xA1, 0xA0, 0xCB, 0x80, 0x81 };

uint32_t shownDigits (int program) { return segments[program / 10] | (segments[program % 10] << 8); }

uint32_t pending (const mcs51::Cpu& cpu) { return cpu.rxWrite - cpu.rxRead; }

// A block of no samples still exchanges MIDI, keys and programs, but runs no
// unit time: a request posted in it is still visible afterwards.
void emptyBlock (CalyxorProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Fills both channels with level, runs one block, and tells whether the unit
// ran (its time moved on).
bool blockRanUnit (CalyxorProcessor& p, juce::AudioBuffer<float>& buffer, float level)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, buffer.getNumSamples());
    const double before = p.bridge != nullptr ? p.bridge->unitTime : 0.0;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return p.bridge != nullptr && p.bridge->unitTime > before;
}

//==============================================================================
TEST (ProcessorShell, FixedAnswersAndLayouts)
{
    auto p = makeProcessor();
    EXPECT_EQ (p->getName(), "Calyxor");
    EXPECT_EQ (p->getTailLengthSeconds(), 15.0);
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_EQ (p->getNumPrograms(), 1);
    for (int i : { -1, 0, 1, 7 })
        EXPECT_EQ (p->getProgramName (i), "Unit");
    p->setCurrentProgram (3);
    EXPECT_EQ (p->getCurrentProgram(), 0);

    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool ok;
    } layouts[] = { { Set::mono(), Set::stereo(), true },      { Set::stereo(), Set::stereo(), true },
                    { Set::disabled(), Set::stereo(), false }, { Set::stereo(), Set::mono(), false },
                    { Set::canonicalChannelSet (3), Set::stereo(), false } };
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);
        EXPECT_EQ (p->isBusesLayoutSupported (layout), l.ok) << l.in.getDescription() << " -> " << l.out.getDescription();
    }

    // A new processor without an image.
    EXPECT_EQ (p->displayWord.load(), 0xFFFFu);
    EXPECT_EQ (p->romStatus, "no EPROM loaded");
    EXPECT_TRUE (p->rom.empty());
    const auto block = patches (*p);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (block[i], i + 1);
}

TEST (ProcessorShell, TimerMovesOnlyARebuildsProgram)
{
    auto p = makeProcessor();
    const struct
    {
        bool changed;
        int unitProgram;
        float expected;
    } cases[] = { { false, 42, 1.0f }, { true, 1, 1.0f }, { true, -1, 1.0f }, { true, 150, 1.0f }, { true, 42, 42.0f } };
    for (const auto& c : cases)
    {
        setParameter (*p, cxr::programParamId, 1.0f);
        p->programChanged = c.changed;
        p->unitProgram = c.unitProgram;
        p->timerCallback();
        EXPECT_FALSE (p->programChanged.load());
        EXPECT_EQ (plainValue (*p, cxr::programParamId), c.expected) << c.changed << " " << c.unitProgram;
    }
}

//==============================================================================
TEST (Rebuild, WithoutAnImageOnlyRemovesTheUnit)
{
    auto p = makeProcessor();
    p->rebuildUnit (nullptr, 5);
    EXPECT_EQ (p->bridge, nullptr);
    EXPECT_EQ (p->lastProgram, -1);
    EXPECT_EQ (p->unitProgram.load(), -1);
    EXPECT_FALSE (p->programChanged.load());
    EXPECT_EQ (p->displayWord.load(), 0xFFFFu);
}

TEST (Rebuild, ProgramRequests)
{
    const struct
    {
        const char* image;
        int request;
        int program;
        double unitTime;
    } cases[] = {
        { CALYXOR_FW_EXERCISER, -1, 1, 0.3 },    // none asked for
        { CALYXOR_FW_EXERCISER, 1, 1, 0.3 },     // the program it boots into anyway
        { CALYXOR_FW_EXERCISER, 42, 42, 0.5 },
        { CALYXOR_FW_EXERCISER, 150, 99, 0.5 },  // the hook takes 0..99 only
        { CALYXOR_FW_HOOK_VARIANT, 42, 1, 0.3 }, // no hooks, no request
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        juce::String error;
        ASSERT_TRUE (p->tryLoadRomFile (fixture (c.image), error)) << error;
        p->rebuildUnit (nullptr, c.request);
        ASSERT_NE (p->bridge, nullptr);
        SCOPED_TRACE (juce::String (c.request).toStdString() + " " + c.image);
        EXPECT_EQ (ram (*p, ramProgram), c.program);
        EXPECT_EQ (p->unitProgram.load(), c.program);
        EXPECT_EQ (p->lastProgram, c.program);
        EXPECT_NEAR (p->bridge->unitTime, c.unitTime, 1e-9);
        EXPECT_EQ (p->bridge->machine.pendingProgram, -1);
        EXPECT_TRUE (p->programChanged.load());
        // The published display shows the program, with no overload.
        EXPECT_EQ (p->displayWord.load() & 0xFFFFu, shownDigits (c.program));
        EXPECT_EQ (p->displayWord.load() & (1u << 20), 0u);
    }
}

TEST (Rebuild, NovramBlockAndStartingGains)
{
    auto p = makeRunning();
    // The default block: words 0x0102 .. 0x1F20.
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[0], 0x0102);
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[15], 0x1F20);

    NovramBlock given {};
    for (int i = 0; i < 32; ++i)
        given[i] = static_cast<uint8_t> (0x40 + i);
    setParameter (*p, cxr::mixParamId, 0.0f);
    setParameter (*p, cxr::outputParamId, -12.0f);
    setParameter (*p, cxr::defeatParamId, 1.0f);
    p->rebuildUnit (given.data(), -1);
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[0], 0x4041);
    EXPECT_EQ (patches (*p), given);
    // A new unit starts at the host's gains, not at the defaults.
    EXPECT_EQ (p->bridge->gainCurrent[1], 0.0f);
    EXPECT_FLOAT_EQ (p->bridge->gainCurrent[2], juce::Decibels::decibelsToGain (-12.0f));
    EXPECT_EQ (p->bridge->gainCurrent[3], 0.0f);
}

//==============================================================================
TEST (Blocks, MidiReachesTheCpuInOrderAtMost16Pending)
{
    auto p = makeRunning (48000.0, 64);
    auto& cpu = p->bridge->machine.cpu;
    std::vector<uint8_t> sent, seen;
    uint32_t written = cpu.rxWrite;
    const uint8_t startCount = ram (*p, ramRxCount);

    // Bursts faster than the wire: program changes and clocks, then silence
    // until everything has drained.
    for (int block = 0; block < 400; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        if (block < 60)
        {
            const int program = 32 + (block % 60);
            const auto change = juce::MidiMessage::programChange (1, program);
            midi.addEvent (change, 0);
            midi.addEvent (juce::MidiMessage::midiClock(), 10);
            sent.insert (sent.end(), { uint8_t (0xC0), uint8_t (program), uint8_t (0xF8) });
        }
        p->processBlock (buffer, midi);
        EXPECT_TRUE (midi.isEmpty());
        ASSERT_LE (pending (cpu), 16u) << "block " << block;
        for (; written != cpu.rxWrite; ++written)
            seen.push_back (cpu.rxQueue[written & 0xFF]);
    }
    EXPECT_EQ (seen, sent);
    EXPECT_TRUE (p->bridge->midiQueue.empty());
    EXPECT_EQ (static_cast<uint8_t> (ram (*p, ramRxCount) - startCount), static_cast<uint8_t> (sent.size()));
    EXPECT_EQ (ram (*p, ramRxDropped), 0);
    EXPECT_EQ (ram (*p, ramProgram), 32 + 59);
}

TEST (Blocks, MidiKeepsTheWireRateInLongBlocks)
{
    // 85 ms blocks: 60 bytes need about 19 ms on the wire, so all of them
    // reach the firmware within the block that brought them.
    auto p = makeRunning (48000.0, 4096);
    const uint8_t startCount = ram (*p, ramRxCount);
    juce::AudioBuffer<float> buffer (2, 4096);
    buffer.clear();
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
        midi.addEvent (juce::MidiMessage::programChange (1, 40 + i), i);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 30);
    p->processBlock (buffer, midi);
    EXPECT_EQ (static_cast<uint8_t> (ram (*p, ramRxCount) - startCount), 43);
    EXPECT_EQ (ram (*p, ramProgram), 59);
}

TEST (Blocks, QueueCutInsideAnEvent)
{
    auto p = makeRunning (48000.0, 64);
    auto& queue = p->bridge->midiQueue;
    queue.assign (4000, 0xF8);  // clocks: the firmware lets them pass
    const auto* storage = queue.data();
    const uint32_t writeBefore = p->bridge->machine.cpu.rxWrite;

    juce::uint8 sysexData[198];
    for (int i = 0; i < 198; ++i)
        sysexData[i] = static_cast<juce::uint8> (i & 0x7F);
    const auto sysex = juce::MidiMessage::createSysExMessage (sysexData, 198);  // 200 bytes
    ASSERT_EQ (sysex.getRawDataSize(), 200);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (sysex, 0);
    midi.addEvent (juce::MidiMessage::programChange (1, 50), 1);  // dropped: the queue is full
    p->processBlock (buffer, midi);

    const auto moved = p->bridge->machine.cpu.rxWrite - writeBefore;
    EXPECT_EQ (queue.size() + moved, 4096u);
    EXPECT_EQ (queue.data(), storage) << "the queue must never grow";
    ASSERT_GE (queue.size(), 96u);
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ (queue[queue.size() - 96 + i], sysex.getRawData()[i]) << i;
}

TEST (Blocks, KeyHeldForAShortBlockStillStoresThroughTheFirmware)
{
    auto p = makeRunning (48000.0, 64);
    sendMidi (*p, juce::MidiMessage::programChange (1, 42), 64);
    runFor (*p, 0.05, 64);
    ASSERT_EQ (ram (*p, ramProgram), 42);
    EXPECT_EQ (p->displayWord.load() & 0xFFFFu, shownDigits (42));

    // The message thread holds the snapshot while the store lands: those
    // blocks leave it alone, and the first block after the lock is free
    // copies the stored words.
    p->novramLock.enter();

    // STORE for one 1.3 ms block: the unit still sees at least 60 ms of it.
    p->keyMask = storeKey;
    runFor (*p, 0.0, 64);
    p->keyMask = 0;
    const double pressed = p->bridge->keyPressTime[13];
    while (p->bridge->machine.board.keys & storeKey)
        runFor (*p, 0.0, 64);
    const double held = p->bridge->unitTime - pressed;
    EXPECT_GE (held, 0.06);
    EXPECT_LT (held, 0.06 + 2 * 64 / 48000.0);

    for (int i = 0; i < 4000 && p->bridge->novramBytes[0] != 42; ++i)
        runFor (*p, 0.0, 64);
    runFor (*p, 0.0, 64);
    const uint8_t heldFirst = p->novram[0];
    p->novramLock.exit();
    EXPECT_EQ (heldFirst, 1);
    ASSERT_EQ (p->bridge->novramBytes[0], 42);
    runFor (*p, 0.0, 64);
    EXPECT_EQ (patches (*p)[0], 42);

    runFor (*p, 0.1, 64);
    EXPECT_EQ (ram (*p, ramStores), 1);
    auto block = patches (*p);
    EXPECT_EQ (block[0], 42);  // patch 1 holds program 42, channel bit 0
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ (block[i], i + 1) << i;
}

//==============================================================================
TEST (ProgramExchange, HostToUnitAndBackWithoutEcho)
{
    auto p = makeRunning (48000.0, 256);
    // Host to unit.
    setParameter (*p, cxr::programParamId, 55.0f);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, 55);
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 55);
    EXPECT_EQ (p->unitProgram.load(), 55);
    EXPECT_EQ (p->programForHost.load(), -1);

    // Unit to host, through the message thread, and not sent back.
    sendMidi (*p, juce::MidiMessage::programChange (1, 60));
    runFor (*p, 0.02);
    EXPECT_EQ (p->unitProgram.load(), 60);
    p->timerCallback();
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 60.0f);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, -1);

    // A program the host cannot show stays with the unit: never 99.
    p->bridge->machine.cpu.iram[ramProgram] = 150;
    runFor (*p, 0.01);
    EXPECT_EQ (p->unitProgram.load(), 150);
    p->timerCallback();
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 60.0f);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, -1);
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 150);

    // The host moves on: that is a request again.
    setParameter (*p, cxr::programParamId, 61.0f);
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 61);
}

TEST (ProgramExchange, NoHooksNoRequestAndNoRetry)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (hookVariant(), error)) << error;
    const int before = p->lastProgram;
    setParameter (*p, cxr::programParamId, 30.0f);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, -1);
    EXPECT_EQ (p->lastProgram, before);
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 1);
}

TEST (ProgramExchange, FirstBlockKeepsTheBootedProgram)
{
    auto p = makeRunning();
    setParameter (*p, cxr::programParamId, 7.0f);
    runFor (*p, 0.05);
    ASSERT_EQ (ram (*p, ramProgram), 7);

    // A unit that boots into program 1 with no request: the stale 7 in the
    // parameter must not reach it; the parameter follows the unit instead.
    p->rebuildUnit (nullptr, -1);
    ASSERT_EQ (ram (*p, ramProgram), 1);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, -1);
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 1);
    p->timerCallback();
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 1.0f);
    emptyBlock (*p);
    EXPECT_EQ (p->bridge->machine.pendingProgram, -1);
}

//==============================================================================
TEST (Blocks, DryWhileLockedOrWithoutUnit)
{
    auto running = makeRunning();
    auto empty = makeProcessor();
    for (auto* p : { running.get(), empty.get() })
    {
        setParameter (*p, cxr::mixParamId, 25.0f);
        setParameter (*p, cxr::outputParamId, -6.0f);
        setParameter (*p, cxr::inputParamId, 12.0f);  // plays no part when dry
        const bool locked = p->bridge != nullptr;
        if (locked)
            p->bridgeLock.enter();
        const auto word = p->displayWord.load();
        const auto program = p->unitProgram.load();

        juce::AudioBuffer<float> buffer (2, 128);
        for (int i = 0; i < 128; ++i)
        {
            buffer.setSample (0, i, std::sin (0.1f * i));
            buffer.setSample (1, i, 0.5f);
        }
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, 70), 0);
        p->processBlock (buffer, midi);
        if (locked)
            p->bridgeLock.exit();

        const float gain = 0.75f * juce::Decibels::decibelsToGain (-6.0f);
        for (int i = 0; i < 128; ++i)
        {
            EXPECT_FLOAT_EQ (buffer.getSample (0, i), std::sin (0.1f * i) * gain);
            EXPECT_FLOAT_EQ (buffer.getSample (1, i), 0.5f * gain);
        }
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (p->displayWord.load(), word);
        EXPECT_EQ (p->unitProgram.load(), program);
        if (locked)
        {
            EXPECT_TRUE (p->bridge->midiQueue.empty());
        }
    }
}

TEST (Blocks, BypassPassesTheInputWhileTheUnitRuns)
{
    auto p = makeRunning (48000.0, 256);
    runFor (*p, 0.01);  // past the resamplers' start-up fill
    // Longer blocks than the scratch run the unit in pieces.
    for (int size : { 256, 1000 })
    {
        juce::AudioBuffer<float> buffer (2, size);
        for (int i = 0; i < size; ++i)
        {
            buffer.setSample (0, i, 0.3f);
            buffer.setSample (1, i, -0.2f);
        }
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, 70 + size % 7), 0);
        const double before = p->bridge->unitTime;
        p->processBlockBypassed (buffer, midi);
        EXPECT_NEAR (p->bridge->unitTime - before, size / 48000.0, 2e-4);
        for (int i = 0; i < size; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), 0.3f);
            ASSERT_EQ (buffer.getSample (1, i), -0.2f);
        }
    }
    runFor (*p, 0.05);
    EXPECT_EQ (ram (*p, ramProgram), 70 + 1000 % 7);
    EXPECT_EQ (p->displayWord.load() & 0xFFFFu, shownDigits (70 + 1000 % 7));
}

TEST (Blocks, OneChannelBuffers)
{
    auto p = makeRunning (48000.0, 256);
    juce::AudioBuffer<float> buffer (1, 256);
    EXPECT_TRUE (blockRanUnit (*p, buffer, 0.25f));
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));

    juce::MidiBuffer midi;
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, 256);
    p->processBlockBypassed (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 100), 0.25f);

    juce::AudioBuffer<float> none (0, 256);
    p->processBlock (none, midi);
    p->processBlockBypassed (none, midi);
}

TEST (Blocks, UnusableSampleRatesPassDry)
{
    auto p = makeRunning (48000.0, 128);
    const double bad[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 0.0, -48000.0, 7999.0, 384001.0, 1e300 };
    juce::AudioBuffer<float> buffer (2, 128);
    for (double rate : bad)
    {
        p->prepareToPlay (rate, 128);
        EXPECT_EQ (p->sampleRate.load(), 48000.0) << rate;
        EXPECT_EQ (p->bridge->hostRate, 48000.0) << rate;
        EXPECT_FALSE (blockRanUnit (*p, buffer, 0.5f)) << rate;
        EXPECT_FLOAT_EQ (buffer.getSample (1, 64), 0.25f);
    }
    // A restarted resampler needs a block or two to fill at high rates.
    const auto runsAgain = [&] { return blockRanUnit (*p, buffer, 0.5f) || blockRanUnit (*p, buffer, 0.5f); };
    p->prepareToPlay (44100.0, 128);
    EXPECT_EQ (p->bridge->hostRate, 44100.0);
    EXPECT_TRUE (runsAgain());

    // Half a hertz is no change; more is.
    p->prepareToPlay (44100.4, 128);
    EXPECT_EQ (p->bridge->hostRate, 44100.0);
    p->prepareToPlay (44100.6, 128);
    EXPECT_EQ (p->bridge->hostRate, 44100.6);
    for (double rate : { 8000.0, 384000.0 })
    {
        p->prepareToPlay (rate, 128);
        EXPECT_EQ (p->bridge->hostRate, rate);
        EXPECT_TRUE (runsAgain());
    }
}

TEST (Blocks, NonFiniteValuesNeverReachTheUnit)
{
    auto p = makeRunning (48000.0, 128);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    *p->inputValue = inf;
    *p->mixValue = nan;
    *p->outputValue = -inf;
    *p->defeatValue = nan;
    *p->programValue = nan;

    juce::AudioBuffer<float> buffer (2, 128);
    for (int i = 0; i < 128; ++i)
    {
        buffer.setSample (0, i, i % 3 == 0 ? nan : 0.1f);
        buffer.setSample (1, i, i % 5 == 0 ? inf : -0.1f);
    }
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    runFor (*p, 0.05, 128);
    const float defaults[] = { 1.0f, 0.5f, 1.0f, 1.0f };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (p->bridge->gainTarget[k], defaults[k]) << k;
        EXPECT_TRUE (std::isfinite (p->bridge->gainCurrent[k])) << k;
    }
    EXPECT_EQ (ram (*p, ramProgram), 1);  // the default Program, not a NaN cast
    runFor (*p, 0.01, 128, 0.1f);
    juce::AudioBuffer<float> out (2, 128);
    blockRanUnit (*p, out, 0.1f);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (std::isfinite (out.getSample (0, i)) && std::isfinite (out.getSample (1, i)));
}
} // namespace
