// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time safety of the audio path: no heap traffic in a block, and blocks
// running without pause while the message thread rebuilds, loads and
// restores (run this one under ThreadSanitizer with scripts/tsan.sh).
#include "ProcessorFixture.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

//==============================================================================
// Global allocation counting, switched on per thread around the calls under
// test.
namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocations { 0 };

// Returns null on failure and the throwing operators turn that into std::bad_alloc. A size of 0 is
// raised to 1 so that malloc cannot return null for a valid request. Alignment 0 means the default
// alignment.
void* allocate (std::size_t size, std::size_t alignment = 0)
{
    // Only the thread that opened a CountAllocations scope counts. Allocations the test makes
    // elsewhere, or on other threads, leave the counter alone.
    if (countingHere)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (size == 0)
        size = 1;
    void* p = nullptr;
    // Only over-aligned requests (above alignof(max_align_t), for example 64) go to
    // posix_memalign. Smaller or default alignments use malloc, so release can free both with
    // std::free.
    if (alignment > alignof (std::max_align_t))
    {
        if (posix_memalign (&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc (size);
    }
    return p;
}

void release (void* p) noexcept
{
    // Frees count as well, so a block that only releases memory also fails. Deleting null is not
    // counted.
    if (countingHere && p != nullptr)
        allocations.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}

// Sets the flag on construction and clears it on destruction, so scopes must not nest: an inner
// scope's end would switch counting off for the outer one.
struct CountAllocations
{
    CountAllocations() { countingHere = true; }
    ~CountAllocations() { countingHere = false; }
};
} // namespace

// Every global new and delete form is replaced, so no heap call in the binary bypasses allocate
// and release. The sized and aligned deletes drop their extra arguments because std::free needs
// neither.
void* operator new (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size)
{
    if (void* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)
{
    if (void* p = allocate (size, static_cast<std::size_t> (a)))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    if (void* p = allocate (size, static_cast<std::size_t> (a)))
        return p;
    throw std::bad_alloc();
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

using namespace testutil;

namespace
{
// Keys as the panel numbers them.
constexpr uint32_t keyProg = 1u << 6, keyStore = 1u << 13, key4 = 1u << 0, key2 = 1u << 1;

// What the panel does over time: PROG 4 2, then STORE, with gaps, repeated.
uint32_t panelKeysAt (int block)
{
    // Steps of 40 blocks cycle every 400 blocks. For example, block 130 gives 130/40 = 3, so key4
    // is held for blocks 120–159, and PROG is held for blocks 40–79.
    switch ((block / 40) % 10)
    {
        case 1: return keyProg;
        case 3: return key4;
        case 5: return key2;
        case 7: return keyStore;
        default: return 0;
    }
}

TEST (Realtime, BlocksNeverTouchTheHeap)
{
    constexpr int blockSize = 128;
    // 4000 blocks of 128 samples at 48 kHz come to 512,000 samples, about 10.7 s.
    auto p = makeRunning (48000.0, blockSize);
    const auto novramBefore = patches (*p);

    juce::AudioBuffer<float> stereo (2, blockSize);
    juce::AudioBuffer<float> mono (1, blockSize);
    // Every block's MIDI is made up front: filling a MidiBuffer allocates.
    constexpr int blocks = 4000;  // about 10.7 s
    std::vector<juce::MidiBuffer> midi (blocks);
    for (int i = 0; i < blocks; ++i)
    {
        if (i % 50 == 0)
            midi[i].addEvent (juce::MidiMessage::programChange (1, 32 + (i / 50) % 60), 0);
        if (i % 7 == 0)
            midi[i].addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), 3);
        if (i == 100)
        {
            std::vector<uint8_t> sysex (5000, 0x11);  // more than the queue takes
            midi[i].addEvent (juce::MidiMessage::createSysExMessage (sysex.data(), (int) sysex.size()), 5);
        }
    }

    // The counter sees what it should (a direct call cannot be optimised away).
    static void* volatile sink = nullptr;
    {
        // One new and one delete must give exactly 2. This proves the replacements are in force
        // and that frees are counted.
        CountAllocations counting;
        sink = ::operator new (16);
        ::operator delete (sink);
    }
    ASSERT_EQ (allocations.load(), 2);

    int bypassed = 0;
    // The counter stays 0 for the whole loop, because each block asserts it before the next one
    // runs.
    allocations = 0;
    for (int i = 0; i < blocks; ++i)
    {
        // Panel input and buffer filling happen outside the counted scope; only the processor
        // calls are measured.
        p->keyMask = panelKeysAt (i);
        if (i % 29 == 0)
            p->pressKey (i % 13);  // quick clicks go through the key queue
        // Every 97th block is mono, so the processor also meets a one-channel buffer.
        auto& buffer = i % 97 == 0 ? mono : stereo;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int s = 0; s < blockSize; ++s)
                buffer.setSample (c, s, 0.5f * std::sin (0.05f * (s + i * blockSize)));
        {
            CountAllocations counting;
            // Every 13th block, block 0 included, takes the bypassed path, so both paths are
            // checked for heap use.
            if (i % 13 == 0)
            {
                p->processBlockBypassed (buffer, midi[i]);
                ++bypassed;
            }
            else
            {
                p->processBlock (buffer, midi[i]);
            }
        }
        ASSERT_EQ (allocations.load(), 0) << "block " << i;
    }
    EXPECT_GT (bypassed, 0);
    // The load was real: the unit stored its NOVRAM and saw the MIDI.
    EXPECT_GT (ram (*p, 0x37), 0);
    EXPECT_NE (patches (*p), novramBefore);
    EXPECT_GT (ram (*p, 0x32), 0);
}

TEST (Realtime, AudioRunsWhileTheMessageThreadRebuilds)
{
    auto p = makeRunning (48000.0, 256);
    juce::MemoryBlock state;
    p->getStateInformation (state);

    std::atomic<bool> stop { false };
    std::atomic<long> blocksRun { 0 };
    // The lambda captures by reference, so p, stop and blocksRun must outlive the thread; join
    // comes before any of them is checked. The loop exercises the audio path concurrently with the
    // message thread.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // Space is reserved once and clear() is called after each block, so the buffer is reused
        // rather than rebuilt.
        midi.ensureSize (256);
        for (int i = 0; ! stop.load(); ++i)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f * (i % 5), 256);
            if (i % 10 == 0)
                midi.addEvent (juce::MidiMessage::programChange (1, 40 + i % 50), 0);
            p->keyMask = panelKeysAt (i);
            if (i % 17 == 0)
                p->processBlockBypassed (buffer, midi);
            else
                p->processBlock (buffer, midi);
            midi.clear();
            blocksRun.fetch_add (1);
        }
    });

    NovramBlock block {};
    for (int round = 0; round < 60; ++round)
    {
        juce::String error;
        // Six message-thread operations rotate, each run 10 times over the 60 rounds, while blocks
        // keep running.
        switch (round % 6)
        {
            case 0: p->rebuildUnit (nullptr, round); break;
            case 1: EXPECT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error; break;
            case 2: p->setStateInformation (state.getData(), (int) state.getSize()); break;
            case 3: p->prepareToPlay (round % 2 ? 44100.0 : 48000.0, 256); break;
            case 4: EXPECT_TRUE (p->tryLoadRomFile (blankFF(), error)) << error; break;
            // Refreshes the saved state, so the next round's setStateInformation restores the
            // latest one.
            default: p->getStateInformation (state); break;
        }
        p->getNovramPatches (block.data());
        p->pressKey (round % 14);  // the panel's side of the key queue
        p->timerCallback();
        (void) p->displayWord.load();
        setParameter (*p, cxr::mixParamId, static_cast<float> (round * 4 % 100));
    }
    // Stopping and joining before the checks makes blocksRun final.
    stop = true;
    audio.join();
    // More than 24 blocks must have completed during the rounds, so the audio thread was not held
    // off while the rebuilds ran.
    EXPECT_GT (blocksRun.load(), 24);
    EXPECT_NE (p->bridge, nullptr);
}
} // namespace
