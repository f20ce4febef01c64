// SPDX-License-Identifier: GPL-3.0-or-later
// Compiled code as a real firmware would have it: sdcc's start-up code, its
// arithmetic library (16- and 32-bit multiply and divide), arrays in
// external RAM, function pointers and recursion. Results stay in RAM, where
// both simulators are compared.
#include <stdint.h>

extern void done (void);

__xdata uint8_t composite[1024];
__xdata uint16_t primes[200];
__xdata uint32_t crcTable[16];
__xdata uint8_t sorted[64];
volatile uint16_t primeCount;
volatile uint32_t crc;
volatile uint16_t fib;
volatile int16_t quotient;
volatile int16_t remainder;

static uint16_t sieve (void)
{
    uint16_t count = 0;
    for (uint16_t i = 2; i < 1024; ++i)
    {
        if (composite[i])
            continue;
        if (count < 200)
            primes[count] = i;
        ++count;
        for (uint16_t j = i * 2; j < 1024; j += i)
            composite[j] = 1;
    }
    return count;
}

static uint32_t crc32Nibble (uint32_t value, uint8_t byte)
{
    value ^= byte;
    value = (value >> 4) ^ crcTable[value & 15];
    value = (value >> 4) ^ crcTable[value & 15];
    return value;
}

static uint16_t fibonacci (uint8_t n)
{
    return n < 2 ? n : (uint16_t) (fibonacci (n - 1) + fibonacci (n - 2));
}

// Called through a pointer with two arguments: sdcc passes them on the stack.
static uint8_t ascending (uint8_t a, uint8_t b) __reentrant { return a > b; }
static uint8_t descending (uint8_t a, uint8_t b) __reentrant { return a < b; }

static void sortBytes (uint8_t (*outOfOrder) (uint8_t, uint8_t) __reentrant)
{
    for (uint8_t i = 1; i < 64; ++i)
        for (uint8_t j = i; j > 0 && outOfOrder (sorted[j - 1], sorted[j]); --j)
        {
            uint8_t t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
        }
}

void main (void)
{
    primeCount = sieve();

    for (uint8_t i = 0; i < 16; ++i)
    {
        uint32_t c = i;
        for (uint8_t k = 0; k < 4; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320UL : c >> 1;
        crcTable[i] = c;
    }
    crc = 0xFFFFFFFFUL;
    for (uint16_t i = 0; i < 200; ++i)
        crc = crc32Nibble (crc, (uint8_t) primes[i]);

    fib = fibonacci (12);

    int16_t n = -31000;
    quotient = n / 37;
    remainder = n % 37;
    crc ^= (uint32_t) quotient * 123457UL / 7;

    uint8_t seed = 0x5A;
    for (uint8_t i = 0; i < 64; ++i)
    {
        seed = (uint8_t) (seed * 109 + 89);
        sorted[i] = seed;
    }
    sortBytes (ascending);
    sortBytes (descending);
    done();
}
