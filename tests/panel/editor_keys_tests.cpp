// SPDX-License-Identifier: GPL-3.0-or-later
// Panel keys: the processor's key mask and the STORE latch, driven through the
// keys' own mouse handlers.
#include "editor_support.h"

#include <vector>

using editortest::EditorFixture;
using editortest::press;
using editortest::release;

namespace
{
struct Step
{
    const char* legend;
    bool pressed;
    uint32_t maskAfter;
    bool storeLatchedAfter;
};

struct Sequence
{
    const char* what;
    std::vector<Step> steps;
};

constexpr uint32_t bit(int n) { return 1u << n; }
constexpr uint32_t store = bit(13);
} // namespace

TEST_F(EditorFixture, EachKeyDrivesItsOwnBitOfTheKeyMask)
{
    // Key number by legend; the key mask is the unit's key matrix order.
    const struct
    {
        const char* legend;
        int keyNumber;
    } keys[] = {{"4", 0}, {"2", 1}, {"0", 2}, {"PATCH", 3}, {"1", 4}, {"3", 5}, {"PROG", 6},
                {"9", 7}, {"7", 8}, {"5", 9}, {"CHAN", 10}, {"6", 11}, {"8", 12}};

    for (const auto& k : keys)
    {
        SCOPED_TRACE(k.legend);
        press(key(k.legend));
        EXPECT_EQ(processor.keyMask.load(), bit(k.keyNumber));
        EXPECT_TRUE(key(k.legend).down);
        release(key(k.legend));
        EXPECT_EQ(processor.keyMask.load(), 0u);
    }
}

TEST_F(EditorFixture, StoreLatchFollowsPressSequences)
{
    const Sequence sequences[] = {
        {"a digit alone", {{"5", true, bit(9), false}, {"5", false, 0, false}}},
        {"STORE stays set after its release",
         {{"STORE", true, store, true}, {"STORE", false, store, true}, {"STORE", true, 0, false}, {"STORE", false, 0, false}}},
        {"STORE then PATCH: held together, both let go at PATCH's release",
         {{"STORE", true, store, true},
          {"STORE", false, store, true},
          {"PATCH", true, store | bit(3), true},
          {"PATCH", false, 0, false}}},
        {"STORE clicked twice unlatches",
         {{"STORE", true, store, true}, {"STORE", false, store, true}, {"STORE", true, 0, false}, {"STORE", false, 0, false}}},
        {"two keys held, one released",
         {{"1", true, bit(4), false}, {"2", true, bit(4) | bit(1), false}, {"1", false, bit(1), false}, {"2", false, 0, false}}},
        {"STORE with two keys: the first release ends the latch",
         {{"STORE", true, store, true},
          {"PROG", true, store | bit(6), true},
          {"9", true, store | bit(6) | bit(7), true},
          {"9", false, bit(6), false},
          {"PROG", false, 0, false}}},
    };

    for (const auto& s : sequences)
    {
        SCOPED_TRACE(s.what);
        for (size_t i = 0; i < s.steps.size(); ++i)
        {
            const auto& step = s.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << " " << step.legend << (step.pressed ? " down" : " up"));
            if (step.pressed)
                press(key(step.legend));
            else
                release(key(step.legend));
            EXPECT_EQ(processor.keyMask.load(), step.maskAfter);
            EXPECT_EQ(panel().storeKey->latched, step.storeLatchedAfter);
        }
        ASSERT_EQ(processor.keyMask.load(), 0u) << "each sequence ends with every key let go";
    }
}

TEST_F(EditorFixture, ClosingTheEditorLetsGoOfHeldKeysAndTheStoreLatch)
{
    // A key the panel never pressed (say, left by another editor) is not its to release.
    processor.keyMask.fetch_or(bit(2));

    press(key("6"));
    release(key("6"));
    press(key("STORE"));
    release(key("STORE"));
    press(key("7")); // the window closes before the release arrives
    ASSERT_EQ(processor.keyMask.load(), store | bit(8) | bit(2));

    editor.reset();
    EXPECT_EQ(processor.keyMask.load(), bit(2));

    // A new editor starts with nothing held or latched.
    editor.reset(dynamic_cast<CalyxorEditor*>(processor.createEditor()));
    EXPECT_FALSE(panel().storeKey->latched);
    EXPECT_EQ(processor.keyMask.load(), bit(2));
}

TEST_F(EditorFixture, EveryPressIsQueuedForTheUnitInOrder)
{
    // Clicks quicker than an audio block: the mask alone would never show
    // them, the queue keeps each press, and the order they came in. A second
    // click on STORE unlatches it and is no press for the unit.
    for (const char* legend : {"STORE", "PATCH", "0", "5", "5", "STORE", "STORE"})
    {
        press(key(legend));
        release(key(legend));
    }
    EXPECT_EQ(processor.keyMask.load(), 0u);
    for (int expected : {13, 3, 2, 9, 9, 13})
    {
        EXPECT_EQ(processor.keyPresses.front(), expected);
        processor.keyPresses.pop();
    }
    EXPECT_EQ(processor.keyPresses.front(), -1);
}
