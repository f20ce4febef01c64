// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and restoring the plug-in state with the NOVRAM contents.
#include "ProcessorFixture.h"

using namespace testutil;

namespace
{
const juce::String countingNovram = "32.AHv.DTfAGfPBJr.CM3vCPDgDSPQEVbAFYnwFbzgGe.B";  // bytes 1 to 32

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void restore (CalyxorProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

TEST (State, FirstSaveWithoutAnImage)
{
    auto p = makeProcessor();
    juce::MemoryBlock state;
    p->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0);

    auto xml = xmlOf (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    ASSERT_EQ (xml->getNumAttributes(), 3);
    const char* names[] = { "stateVersion", "novram", "romSha256" };
    const juce::String values[] = { "1", countingNovram, "" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), names[i]);
        EXPECT_EQ (xml->getAttributeValue (i), values[i]);
    }
    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    juce::StringArray expected;
    for (const auto& id : { cxr::inputParamId, cxr::mixParamId, cxr::outputParamId, cxr::defeatParamId,
                            cxr::programParamId })
        expected.add (id);
    // The framework writes the children in an order of its own.
    ids.sort (false);
    expected.sort (false);
    EXPECT_EQ (ids.joinIntoString (","), expected.joinIntoString (","));
}

TEST (State, RoundTripCarriesParametersAndTheStoredNovram)
{
    auto source = makeRunning (48000.0, 256);
    // Store program 42 into patch 1 on the unit itself.
    sendMidi (*source, juce::MidiMessage::programChange (1, 42));
    runFor (*source, 0.05);
    source->keyMask = 1u << 13;
    runFor (*source, 0.01);
    source->keyMask = 0;
    runFor (*source, 0.2);
    ASSERT_EQ (patches (*source)[0], 42);

    setParameter (*source, cxr::inputParamId, 3.3f);
    setParameter (*source, cxr::mixParamId, 12.5f);
    setParameter (*source, cxr::outputParamId, -4.0f);
    setParameter (*source, cxr::defeatParamId, 1.0f);
    setParameter (*source, cxr::programParamId, 77.0f);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    EXPECT_EQ (xmlOf (state)->getStringAttribute ("romSha256"), source->romSha);

    auto target = makeRunning (48000.0, 256);
    const auto* before = target->bridge.get();
    restore (*target, state);
    EXPECT_NE (target->bridge.get(), before);
    EXPECT_EQ (patches (*target), patches (*source));
    EXPECT_EQ (target->bridge->machine.board.novram.eeprom[0], 0x2A02);
    EXPECT_EQ (ram (*target, 0x23), 77);
    for (const auto& id : { cxr::inputParamId, cxr::mixParamId, cxr::outputParamId, cxr::defeatParamId,
                            cxr::programParamId })
        EXPECT_EQ (plainValue (*target, id), plainValue (*source, id)) << id;

    // Saved again, the attributes keep their order.
    juce::MemoryBlock again;
    target->getStateInformation (again);
    auto xml = xmlOf (again);
    EXPECT_EQ (xml->getAttributeName (0), "stateVersion");
    EXPECT_EQ (xml->getAttributeName (1), "novram");
    EXPECT_EQ (xml->getAttributeName (2), "romSha256");
}

TEST (State, NovramTextAndRootName)
{
    const juce::String zeros = "32." + juce::String::repeatedString (".", 43);
    const struct
    {
        const char* tag;
        juce::String novram;  // "-" for none
        bool used;
    } cases[] = {
        { "PARAMS", countingNovram, true },
        { "params", zeros, true },
        { "PARAMS", "-", false },
        { "PARAMS", "16.AHv.DTfAGfPBJr.CM3vCPD", false },
        { "PARAMS", "32.AHv.DTfAGfPBJr.CM3vCPDgDSPQEVbAFYnwFbzgGe.", false },   // 42 characters
        { "PARAMS", "32.AHv.DTfAGfPBJr.CM3vCPDgDSPQEVbAFYnwFbzgGe.BB", false }, // 44
        { "PARAMS", "32.AHv.DTfAGfPBJr.CM3vCPDgDSPQEVbAFYnwFbzgGe!B", false },
        { "PARAMS", "99999999999999999999." + juce::String::repeatedString ("A", 43), false },
        { "PARAMS", "", false },
    };
    for (const auto& c : cases)
    {
        auto p = makeRunning();
        NovramBlock current {};
        current.fill (0x55);
        p->rebuildUnit (current.data(), -1);
        const auto* before = p->bridge.get();

        juce::XmlElement xml (c.tag);
        if (c.novram != "-")
            xml.setAttribute ("novram", c.novram);
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", cxr::mixParamId);
        param->setAttribute ("value", 20.0);
        restore (*p, blobOf (xml));

        SCOPED_TRACE (juce::String (c.tag) + " " + c.novram);
        EXPECT_EQ (plainValue (*p, cxr::mixParamId), 20.0f);
        EXPECT_NE (p->bridge.get(), before);
        const auto block = patches (*p);
        NovramBlock expected = current;
        if (c.used && c.novram == zeros)
            expected = NovramBlock {};
        else if (c.used)
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t> (i + 1);
        EXPECT_EQ (block, expected);
        EXPECT_EQ (p->bridge->machine.board.novram.eepromBlock(), block);

        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        EXPECT_EQ (xmlOf (saved)->getTagName(), "PARAMS");
    }
}

TEST (State, BadBlocksChangeNothing)
{
    juce::XmlElement valid ("PARAMS");
    valid.setAttribute ("novram", "32." + juce::String::repeatedString (".", 43));
    auto* param = valid.createNewChildElement ("PARAM");
    param->setAttribute ("id", cxr::mixParamId);
    param->setAttribute ("value", 20.0);
    const auto good = blobOf (valid);

    auto otherRoot = valid;
    otherRoot.setTagName ("STATE");
    auto oversized = valid;
    oversized.setAttribute ("padding", juce::String::repeatedString ("x", 1 << 20));
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'W';
    juce::MemoryBlock notXml;
    notXml.append ("VC2!", 4);
    const uint32_t length = 10;
    notXml.append (&length, 4);
    notXml.append ("not xml at", 11);

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "bad magic", badMagic },
        { "not xml", notXml },
        { "other root", blobOf (otherRoot) },
        { "over 1 MB", blobOf (oversized) },
    };
    for (const auto& c : cases)
    {
        auto p = makeRunning();
        const auto* before = p->bridge.get();
        const auto novram = patches (*p);
        restore (*p, c.block);
        EXPECT_EQ (p->bridge.get(), before) << c.name;
        EXPECT_EQ (plainValue (*p, cxr::mixParamId), 50.0f) << c.name;
        EXPECT_EQ (patches (*p), novram) << c.name;
    }
}

TEST (State, RestoreWithoutAnImageKeepsTheNovramForLater)
{
    auto p = makeProcessor();
    juce::XmlElement xml ("PARAMS");
    xml.setAttribute ("novram", "32." + juce::String::repeatedString (".", 43));
    restore (*p, blobOf (xml));
    EXPECT_EQ (p->bridge, nullptr);
    EXPECT_EQ (patches (*p), NovramBlock {});
    p->prepareToPlay (48000.0, 256);
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error));
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[3], 0);
}
} // namespace
