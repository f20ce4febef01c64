// SPDX-License-Identifier: GPL-3.0-or-later
// The processor driving our exerciser firmware: MIDI, keys, display, NOVRAM,
// the program exchange with the host, and the dry and bypassed paths.
#include "ProcessorFixture.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace testutil;

namespace
{
constexpr int ramProgram = 0x23;
constexpr int ramRxCount = 0x32;
constexpr int ramRxDropped = 0x33;
constexpr int ramStores = 0x37;
constexpr int ramPatch = 0x35;
constexpr uint32_t storeKey = 1u << 13;
// Key numbers of the keys the tests press.
constexpr int keyProg = 6, keyPatch = 3, keyStore = 13;
constexpr int keyDigit[10] = { 2, 4, 1, 5, 0, 9, 11, 8, 12, 7 };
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

TEST (Rebuild, AStoreFinishedWhileAnImageLoadsIsKept)
{
    auto p = makeRunning (48000.0, 256);
    sendMidi (*p, juce::MidiMessage::programChange (1, 42));
    runFor (*p, 0.05);
    ASSERT_EQ (ram (*p, ramProgram), 42);

    // The user's STORE lands on the running unit while the new one boots
    // from the NOVRAM it held before: patch 1 takes program 42.
    int boots = 0;
    p->whileBooting = [&]
    {
        if (++boots > 1)
            return;
        p->keyMask = storeKey;
        runFor (*p, 0.01);
        p->keyMask = 0;
        runFor (*p, 0.2);
    };
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error;
    p->whileBooting = nullptr;
    ASSERT_EQ (boots, 2);  // booted again from the newer NOVRAM

    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[0] >> 8, 42);
    EXPECT_EQ (patches (*p)[0], 42);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (xml->getStringAttribute ("novram")));
    EXPECT_EQ (static_cast<uint8_t> (saved[0]), 42);
}

TEST (Rebuild, ARateSetWhileTheUnitBootsReachesIt)
{
    auto p = makeRunning (48000.0, 256);
    p->whileBooting = [&] { p->prepareToPlay (96000.0, 256); };
    p->rebuildUnit (nullptr, -1);
    p->whileBooting = nullptr;
    EXPECT_EQ (p->bridge->hostRate, 96000.0);
    EXPECT_EQ (p->bridge->toUnit.inRate, 96000.0);
    EXPECT_EQ (p->bridge->fromUnit.outRate, 96000.0);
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

// What the panel does on a click of a key that is up again before the next
// block: the press is queued, the mask bit set and cleared.
void click (CalyxorProcessor& p, int key)
{
    p.pressKey (key);
    p.keyMask.fetch_and (~(1u << key));
}

TEST (Keys, AClickBetweenTwoBlocksIsHeldForTheHoldTime)
{
    constexpr int block = 4096;  // 85 ms at 48 kHz: most clicks fall inside one
    auto p = makeRunning (48000.0, block);
    runFor (*p, 0.1, block);
    const uint32_t bit = 1u << keyDigit[5];
    click (*p, keyDigit[5]);
    double pressed = -1.0, released = -1.0;
    for (int i = 0; i < 4 && released < 0.0; ++i)
    {
        const double start = p->bridge->unitTime;
        runFor (*p, 0.0, block);
        const bool down = (p->bridge->machine.board.keys & bit) != 0;
        if (down && pressed < 0.0)
            pressed = start;
        if (! down && pressed >= 0.0)
            released = start;
    }
    ASSERT_GE (pressed, 0.0);
    ASSERT_GE (released, 0.0);
    EXPECT_GE (released - pressed, 0.06);
    EXPECT_LT (released - pressed, 0.06 + block / 48000.0);
}

// What the panel does on STORE (it latches) and then a quick tap of key,
// whose release lets go of STORE too.
void storeThen (CalyxorProcessor& p, int key)
{
    p.pressKey (keyStore);
    p.pressKey (key);
    p.keyMask.fetch_and (~((1u << key) | storeKey));
}

// Presses quicker than a block, however long the blocks: the unit must see
// them one by one, or it reads several in one scan and handles them in key
// order (the digits before PROG), and a key pressed twice must come up for
// longer than the firmware's debounce in between.
constexpr int quickClickBlocks[] = { 16, 64, 512, 4096 };

TEST (Keys, ClicksQuickerThanABlockReachTheFirmwareInOrder)
{
    const struct
    {
        std::vector<int> keys;
        int program;
    } cases[] = {
        { { keyProg, keyDigit[4], keyDigit[2] }, 42 },
        { { keyProg, keyDigit[5], keyDigit[5] }, 55 },  // the same key twice: two presses
    };
    for (int block : quickClickBlocks)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "block " << block << ", program " << c.program);
            auto p = makeRunning (48000.0, block);
            runFor (*p, 0.1, block);
            for (int key : c.keys)
                click (*p, key);
            runFor (*p, 1.5, block);
            EXPECT_EQ (ram (*p, ramProgram), c.program);
            EXPECT_EQ (p->displayWord.load() & 0xFFFFu, shownDigits (c.program));
        }
}

TEST (Keys, LatchedStoreAndAQuickPatchTapAreHeldTogether)
{
    for (int block : quickClickBlocks)
    {
        SCOPED_TRACE (testing::Message() << "block " << block);
        auto p = makeRunning (48000.0, block);
        sendMidi (*p, juce::MidiMessage::programChange (1, 42), block);
        runFor (*p, 0.1, block);
        ASSERT_EQ (ram (*p, ramProgram), 42);

        storeThen (*p, keyPatch);
        click (*p, keyDigit[0]);
        click (*p, keyDigit[5]);
        bool together = false;
        for (int i = 0; i < static_cast<int> (1.5 * 48000.0 / block); ++i)
        {
            runFor (*p, 0.0, block);
            const auto keys = p->bridge->machine.board.keys;
            together = together || ((keys & storeKey) != 0 && (keys & (1u << keyPatch)) != 0);
        }
        EXPECT_TRUE (together);
        EXPECT_EQ (p->bridge->machine.board.keys, 0);
        EXPECT_EQ (ram (*p, ramStores), 1);
        EXPECT_EQ (patches (*p)[0], 42);     // patch 1 took the program
        EXPECT_EQ (ram (*p, ramPatch), 4);   // and PATCH 0 5 selected patch 5
    }
}

TEST (Keys, QueuedPressesAreHeldAndLetGoOneByOne)
{
    // Short blocks, so the trace shows the unit's timing, not the blocks'.
    constexpr int block = 16;
    constexpr double hold = AudioBridge::keyHoldSeconds;
    constexpr double slack = 2 * block / 48000.0;
    auto p = makeRunning (48000.0, block);
    runFor (*p, 0.1, block);

    // Everything before the next block; the last 5 is still held down.
    storeThen (*p, keyPatch);
    for (int key : { keyDigit[0], keyDigit[5], keyProg, keyDigit[5] })
        click (*p, key);
    p->pressKey (keyDigit[5]);

    struct Press
    {
        int key;
        double down, up;  // up < 0: still down
    };
    std::vector<Press> presses;  // every key but STORE, in the order pressed
    Press store { keyStore, -1.0, -1.0 };
    uint32_t before = 0;
    for (int i = 0; i < static_cast<int> (1.5 * 48000.0 / block); ++i)
    {
        const double start = p->bridge->unitTime;
        runFor (*p, 0.0, block);
        const uint32_t keys = p->bridge->machine.board.keys;
        ASSERT_LE (std::popcount (keys & ~storeKey), 1) << "at " << start;
        for (int k = 0; k < unit::keyCount; ++k)
        {
            const uint32_t bit = 1u << k;
            if ((keys & bit) == (before & bit))
                continue;
            const bool down = (keys & bit) != 0;
            if (k == keyStore)
                (down ? store.down : store.up) = start;
            else if (down)
                presses.push_back ({ k, start, -1.0 });
            else
                presses.back().up = start;
        }
        before = keys;
    }

    const std::vector<int> order { keyPatch, keyDigit[0], keyDigit[5], keyProg, keyDigit[5], keyDigit[5] };
    ASSERT_EQ (presses.size(), order.size());
    for (size_t i = 0; i < presses.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "press " << i);
        EXPECT_EQ (presses[i].key, order[i]);
        if (i + 1 < presses.size())
        {
            EXPECT_GE (presses[i].up - presses[i].down, hold);
            EXPECT_LT (presses[i].up - presses[i].down, hold + slack);
            EXPECT_GE (presses[i + 1].down - presses[i].up, hold);
            EXPECT_LT (presses[i + 1].down - presses[i].up, hold + slack);
        }
    }
    EXPECT_LT (presses.back().up, 0.0);  // the mouse is still on it

    // STORE alone first, then with PATCH, and up with it.
    EXPECT_GE (presses[0].down - store.down, hold);
    EXPECT_LT (presses[0].down - store.down, hold + slack);
    EXPECT_EQ (store.up, presses[0].up);

    EXPECT_EQ (ram (*p, ramStores), 1);
    EXPECT_EQ (ram (*p, ramPatch), 4);
    EXPECT_EQ (ram (*p, ramProgram), 55);

    // Let go, it comes up at once: it has been held for longer than the hold.
    p->keyMask.fetch_and (~(1u << keyDigit[5]));
    runFor (*p, 0.0, block);
    EXPECT_EQ (p->bridge->machine.board.keys, 0);
}

TEST (Keys, PressesWaitingWithoutAUnitAreDropped)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    click (*p, keyProg);
    click (*p, keyDigit[4]);
    runFor (*p, 0.01);  // no unit: dry blocks
    EXPECT_EQ (p->keyPresses.front(), -1);

    // A press made while the audio is stopped does not wait for it either.
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error;
    click (*p, keyProg);
    p->prepareToPlay (48000.0, 256);
    EXPECT_EQ (p->keyPresses.front(), -1);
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

TEST (ProgramExchange, AHostChangeMadeAfterThePostWins)
{
    // Each way the unit's program is posted for the host, then overtaken by
    // the user's choice before the timer moves it.
    const struct
    {
        const char* what;
        std::function<void (CalyxorProcessor&)> post;
    } cases[] = {
        { "MIDI",
          [] (CalyxorProcessor& p)
          {
              sendMidi (p, juce::MidiMessage::programChange (1, 60));
              runFor (p, 0.02);
              ASSERT_EQ (p.unitProgram.load(), 60);
          } },
        { "a rebuild",
          [] (CalyxorProcessor& p)
          {
              setParameter (p, cxr::programParamId, 7.0f);
              runFor (p, 0.05);
              p.rebuildUnit (nullptr, -1);  // boots into 1 and posts it
              ASSERT_EQ (p.unitProgram.load(), 1);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeRunning (48000.0, 256);
        c.post (*p);
        setParameter (*p, cxr::programParamId, 70.0f);
        p->timerCallback();
        EXPECT_EQ (plainValue (*p, cxr::programParamId), 70.0f);
        runFor (*p, 0.05);
        p->timerCallback();
        EXPECT_EQ (ram (*p, ramProgram), 70);
        EXPECT_EQ (plainValue (*p, cxr::programParamId), 70.0f);
    }
}

TEST (ProgramExchange, WithoutHooksTheParameterFollowsTheUnit)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (hookVariant(), error)) << error;
    runFor (*p, 0.05);
    p->timerCallback();

    // The host's 30 cannot reach this unit: the parameter goes back to 1.
    setParameter (*p, cxr::programParamId, 30.0f);
    runFor (*p, 0.05);
    p->timerCallback();
    EXPECT_EQ (ram (*p, ramProgram), 1);
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 1.0f);

    // And it still follows what the unit chooses.
    sendMidi (*p, juce::MidiMessage::programChange (1, 60));
    runFor (*p, 0.05);
    p->timerCallback();
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 60.0f);
    runFor (*p, 0.05);
    p->timerCallback();
    EXPECT_EQ (ram (*p, ramProgram), 60);
    EXPECT_EQ (plainValue (*p, cxr::programParamId), 60.0f);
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

TEST (Blocks, MonoInputReachesBothChannels)
{
    auto p = makeRunning (48000.0, 256);
    auto layout = p->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (p->setBusesLayout (layout));
    ASSERT_EQ (p->getTotalNumInputChannels(), 1);
    setParameter (*p, cxr::mixParamId, 0.0f);  // dry only: out = in
    p->rebuildUnit (nullptr, -1);                // a unit that starts at mix 0

    const auto fill = [] (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, 0.01f * static_cast<float> (i % 50));
            buffer.setSample (1, i, -0.7f);  // what a mono device leaves there
        }
    };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    fill (buffer);
    p->processBlock (buffer, midi);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), 0.01f * static_cast<float> (i % 50));
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
    fill (buffer);
    p->processBlockBypassed (buffer, midi);
    for (int i = 0; i < 256; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), 0.01f * static_cast<float> (i % 50));
        ASSERT_EQ (buffer.getSample (1, i), buffer.getSample (0, i));
    }
}
} // namespace
