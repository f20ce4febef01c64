// SPDX-License-Identifier: GPL-3.0-or-later
// Random instruction streams, run in s51 and in our core and compared. Each
// CTest test runs one block of seeds so that ctest -j runs blocks in parallel.
#include "RandomProgram.h"

#include <gtest/gtest.h>

using namespace s51test;

namespace
{

constexpr int blocks = 24;
constexpr uint32_t seedsPerBlock = 50;
constexpr int instructionsPerStream = 300;

class RandomStreams : public ::testing::TestWithParam<int>
{
};

TEST_P (RandomStreams, agreeWithS51)
{
    int failures = 0;
    for (uint32_t k = 0; k < seedsPerBlock && failures < 3; ++k)
    {
        const uint32_t seed = (uint32_t) GetParam() * seedsPerBlock + k + 1;
        const RandomProgram program = makeRandomProgram (seed, instructionsPerStream);
        const std::string ihx = scratchDirectory() + "/stream" + std::to_string (seed) + ".ihx";
        ASSERT_TRUE (writeIntelHex (program.image, ihx));
        const Snapshot expected = runS51 (ihx, program.done);
        std::remove (ihx.c_str());
        ASSERT_TRUE (expected.reachedDone) << "seed " << seed << ": " << expected.error << '\n'
                                           << program.listing;
        const Snapshot actual = runCore (program.image, program.done, 100'000);
        const std::string differences = compare (expected, actual, SfrMask());
        if (! differences.empty())
        {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (replay: s51_randprog " << seed << ")\n" << differences;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (S51, RandomStreams, ::testing::Range (0, blocks));

} // namespace
