// SPDX-License-Identifier: GPL-3.0-or-later
// s51_randprog <seed> [<out.ihx>]: prints the listing of a random stream and
// optionally writes its image, with `done`'s address, for replay in s51.
#include "RandomProgram.h"

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <seed> [<out.ihx>]\n", argv[0]);
        return 2;
    }
    const auto program = s51test::makeRandomProgram ((uint32_t) std::strtoul (argv[1], nullptr, 0), 300);
    std::fputs (program.listing.c_str(), stdout);
    std::printf ("done = 0x%04x\n", program.done);
    if (argc > 2 && ! s51test::writeIntelHex (program.image, argv[2])) return 1;
    return 0;
}
