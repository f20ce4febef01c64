// SPDX-License-Identifier: GPL-3.0-or-later
// Our own programs, run to `done` in s51 and in our core, compared on internal
// RAM, the SFRs both model, all of external RAM and the cycle count.
#include "S51Harness.h"

#include <gtest/gtest.h>

using namespace s51test;

namespace
{

constexpr uint16_t doneAddress = 0x7FF0;   // done.asm

std::string firmwarePath (const std::string& name)
{
    return std::string (S51_FIRMWARE_DIR) + "/s51_" + name + ".ihx";
}

struct ProgramCase
{
    const char* name;
    // timers: s51 enters an interrupt one instruction later than we do, so its
    // waiting loops run a different number of times (see timers.asm); every
    // other program is compared to the cycle.
    bool compareCycles;
};

void PrintTo (const ProgramCase& program, std::ostream* out) { *out << program.name; }

class Programs : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P (Programs, agreeWithS51)
{
    const ProgramCase& program = GetParam();
    const std::string path = firmwarePath (program.name);
    const CodeImage image = loadIntelHex (path);
    ASSERT_FALSE (image.empty()) << "no program in " << path;
    const Snapshot expected = runS51 (path, doneAddress);
    ASSERT_TRUE (expected.reachedDone) << expected.error;
    const Snapshot actual = runCore (image, doneAddress);
    EXPECT_EQ (compare (expected, actual, SfrMask(), program.compareCycles), "") << program.name;
}

INSTANTIATE_TEST_SUITE_P (S51, Programs,
                          ::testing::Values (ProgramCase { "arith", true },
                                             ProgramCase { "logic", true },
                                             ProgramCase { "stack", true },
                                             ProgramCase { "timers", false },
                                             ProgramCase { "priority", true },
                                             ProgramCase { "sieve", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
