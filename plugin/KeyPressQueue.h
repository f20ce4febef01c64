// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// Panel key presses in the order they were made, on their way from the
// message thread (one writer) to the audio thread (one reader). A click can
// begin and end between two audio blocks; queued, it still reaches the unit,
// and in order with the presses around it. Lock-free and allocation-free on
// both sides; a full queue drops the press, as a stopped unit would.
class KeyPressQueue
{
public:
    static constexpr uint32_t capacity = 64;

    // Writer: queues a press of key (0..31). False when the queue is full.
    bool push (int key) noexcept
    {
        const uint32_t t = tail.load (std::memory_order_relaxed);
        if (t - head.load (std::memory_order_acquire) >= capacity)
            return false;
        ring[t % capacity] = static_cast<uint8_t> (key & 31);
        tail.store (t + 1, std::memory_order_release);
        return true;
    }

    // Reader: the key of the oldest queued press, -1 when none.
    int front() const noexcept
    {
        const uint32_t h = head.load (std::memory_order_relaxed);
        return h == tail.load (std::memory_order_acquire) ? -1 : ring[h % capacity];
    }

    // Reader: takes the oldest press.
    void pop() noexcept
    {
        const uint32_t h = head.load (std::memory_order_relaxed);
        if (h != tail.load (std::memory_order_acquire))
            head.store (h + 1, std::memory_order_release);
    }

    // Reader: bit k set while a press of key k is queued.
    uint32_t keys() const noexcept
    {
        uint32_t bits = 0;
        const uint32_t t = tail.load (std::memory_order_acquire);
        for (uint32_t i = head.load (std::memory_order_relaxed); i != t; ++i)
            bits |= 1u << ring[i % capacity];
        return bits;
    }

    // Reader, or anyone while no reader runs: drops every queued press.
    void clear() noexcept { head.store (tail.load (std::memory_order_acquire), std::memory_order_release); }

private:
    std::array<uint8_t, capacity> ring {};
    std::atomic<uint32_t> head { 0 };  // free-running counts of presses taken
    std::atomic<uint32_t> tail { 0 };  // and queued
};
