// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and restoring the plug-in state with the NOVRAM contents.
#include "ProcessorFixture.h"

#include "plugin/StateGuard.h"
#include "tests/support/StateBlocks.h"

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <string>

using namespace testutil;

namespace
{
// A processor without an image saves this as its NOVRAM text, as the first test checks. Restored
// into a running unit, it gives a block whose byte at index i holds i + 1, as
// NovramTextAndRootName expects.
const juce::String countingNovram = "32.AHv.DTfAGfPBJr.CM3vCPDgDSPQEVbAFYnwFbzgGe.B";  // bytes 1 to 32

// Parses a saved block back into a tree with the framework's reader, which returns null when the
// header or the text does not parse; the tests use it to inspect what getStateInformation wrote.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& state)
{
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
}

// Wraps a tree in the framework's binary form (magic, length, then the text), so hand-built trees
// reach setStateInformation the way a host would pass them.
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Passes the whole block to the processor as a host would, with the size narrowed to int as the
// framework's signature takes it.
void restore (CalyxorProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// A processor that has never loaded an image still saves a complete state: the version, its NOVRAM
// text and an empty image hash, then one PARAM child for each of the five parameters.
TEST (State, FirstSaveWithoutAnImage)
{
    auto p = makeProcessor();
    juce::MemoryBlock state;
    p->getStateInformation (state);
    // The framework's header alone is eight bytes, four of magic and four of length, so a larger
    // block holds at least some text.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0);

    auto xml = xmlOf (state);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    // Exactly three root attributes, and the loop checks their order as well as their values,
    // because later tests compare saves byte for byte.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    const char* names[] = { "stateVersion", "novram", "romSha256" };
    const juce::String values[] = { "1", countingNovram, "" };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (xml->getAttributeName (i), names[i]);
        EXPECT_EQ (xml->getAttributeValue (i), values[i]);
    }
    // Collects the id of every child; a child with another tag fails the tag check, but its id
    // still counts.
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
    // Comparing the sorted, joined lists treats them as sets of ids while still showing a
    // duplicate or a missing id.
    EXPECT_EQ (ids.joinIntoString (","), expected.joinIntoString (","));
}

// A running unit's save carries both the parameter values and the NOVRAM the unit stored, and
// restoring it into another running instance rebuilds that instance's unit around them.
TEST (State, RoundTripCarriesParametersAndTheStoredNovram)
{
    auto source = makeRunning (48000.0, 256);
    // Store program 42 into patch 1 on the unit itself.
    sendMidi (*source, juce::MidiMessage::programChange (1, 42));
    // Lets the program change reach the unit before the key is pressed.
    runFor (*source, 0.05);
    // Bit 13 of the key mask is held for 10 ms, then released; the 200 ms that follow give the
    // unit time to write patch 1, which the assertion below confirms as 42.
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
    // The save records the source's image hash in romSha256.
    EXPECT_EQ (xmlOf (state)->getStringAttribute ("romSha256"), source->romSha);

    auto target = makeRunning (48000.0, 256);
    // Kept only for comparison: a restore is expected to replace the bridge, not to change it in
    // place.
    const auto* before = target->bridge.get();
    restore (*target, state);
    EXPECT_NE (target->bridge.get(), before);
    EXPECT_EQ (patches (*target), patches (*source));
    // The first EEPROM word of the rebuilt unit; its high byte, 0x2A, is the program 42 stored
    // above.
    EXPECT_EQ (target->bridge->machine.board.novram.eeprom[0], 0x2A02);
    // The rebuilt unit received the program parameter as well as the NOVRAM: its RAM at 0x23 holds
    // the 77 set above.
    EXPECT_EQ (ram (*target, 0x23), 77);
    for (const auto& id : { cxr::inputParamId, cxr::mixParamId, cxr::outputParamId, cxr::defeatParamId,
                            cxr::programParamId })
        EXPECT_EQ (plainValue (*target, id), plainValue (*source, id)) << id;

    // Saved again, the attributes keep their order.
    juce::MemoryBlock again;
    // A state that was restored and saved again writes the root attributes in the same fixed order
    // as a first save.
    target->getStateInformation (again);
    auto xml = xmlOf (again);
    EXPECT_EQ (xml->getAttributeName (0), "stateVersion");
    EXPECT_EQ (xml->getAttributeName (1), "novram");
    EXPECT_EQ (xml->getAttributeName (2), "romSha256");
}

// Each case restores a tree into a running unit whose NOVRAM is all 0x55. The decoded NOVRAM
// replaces that block only when used is true; otherwise the 0x55 block stays. The Mix child
// applies and the bridge is replaced in every case, so a bad or absent novram attribute never
// causes the rest of the state to be refused.
TEST (State, NovramTextAndRootName)
{
    // "32." followed by 43 dots; restored, the test expects it to give an all-zero block.
    const juce::String zeros = "32." + juce::String::repeatedString (".", 43);
    // tag is the root name; the "params" case shows that a lower-case root is taken too. used says
    // whether novram should replace the current block.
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
    // Beyond the counting and zero texts, no case is taken as NOVRAM: no attribute, a 16 prefix
    // with a shorter text, 42 or 44 characters after "32.", a "!" among them, a 20-digit prefix,
    // or an empty value.
    for (const auto& c : cases)
    {
        auto p = makeRunning();
        NovramBlock current {};
        // Filling with 0x55 makes a kept block differ from both the counting block and the zero
        // block.
        current.fill (0x55);
        p->rebuildUnit (current.data(), -1);
        const auto* before = p->bridge.get();

        // A root of the case's tag with an optional novram attribute and one Mix child set to 20.
        juce::XmlElement xml (c.tag);
        if (c.novram != "-")
            xml.setAttribute ("novram", c.novram);
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", cxr::mixParamId);
        param->setAttribute ("value", 20.0);
        restore (*p, blobOf (xml));

        SCOPED_TRACE (juce::String (c.tag) + " " + c.novram);
        // Mix reaching 20 in every case shows that parameters are taken whatever the novram
        // attribute holds.
        EXPECT_EQ (plainValue (*p, cxr::mixParamId), 20.0f);
        // Even when the NOVRAM is not taken, the unit is rebuilt for the restored parameters.
        EXPECT_NE (p->bridge.get(), before);
        const auto block = patches (*p);
        // The expected block starts as the 0x55 block, which is the answer for every case whose
        // used is false.
        NovramBlock expected = current;
        if (c.used && c.novram == zeros)
            expected = NovramBlock {};
        else if (c.used)
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t> (i + 1);
        EXPECT_EQ (block, expected);
        // The block the processor reports must match the emulated board's EEPROM, so the NOVRAM
        // reached the unit and was not just stored beside it.
        EXPECT_EQ (p->bridge->machine.board.novram.eepromBlock(), block);

        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        // Whatever root name was restored, the next save writes "PARAMS".
        EXPECT_EQ (xmlOf (saved)->getTagName(), "PARAMS");
    }
}

// Blocks that a restore must refuse as a whole. Each leaves the bridge, Mix at its default of 50,
// and the NOVRAM as they were, so nothing from an otherwise valid tree inside is applied.
TEST (State, BadBlocksChangeNothing)
{
    // This tree would be accepted on its own; each case below breaks it in one way.
    juce::XmlElement valid ("PARAMS");
    valid.setAttribute ("novram", "32." + juce::String::repeatedString (".", 43));
    auto* param = valid.createNewChildElement ("PARAM");
    param->setAttribute ("id", cxr::mixParamId);
    param->setAttribute ("value", 20.0);
    const auto good = blobOf (valid);

    auto otherRoot = valid;
    otherRoot.setTagName ("STATE");
    auto oversized = valid;
    // The padding is 1 << 20 = 1,048,576 characters, which takes the block far past the 64 KB in
    // the case's name.
    oversized.setAttribute ("padding", juce::String::repeatedString ("x", 1 << 20));
    auto badMagic = good;
    // Only the first magic byte changes; the length and the text stay valid.
    static_cast<char*> (badMagic.getData())[0] = 'W';
    juce::MemoryBlock notXml;
    notXml.append ("VC2!", 4);
    // A correct magic and a length of 10, followed by 11 bytes: ten characters that do not parse
    // as XML, plus the literal's zero byte.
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
        { "over 64 KB", blobOf (oversized) },
    };
    // "eight bytes" is the header cut off before any text.
    for (const auto& c : cases)
    {
        auto p = makeRunning();
        const auto* before = p->bridge.get();
        const auto novram = patches (*p);
        restore (*p, c.block);
        // The same bridge address means no rebuild happened.
        EXPECT_EQ (p->bridge.get(), before) << c.name;
        EXPECT_EQ (plainValue (*p, cxr::mixParamId), 50.0f) << c.name;
        EXPECT_EQ (patches (*p), novram) << c.name;
    }
}

// Without an image there is no unit to rebuild, so the restore leaves bridge null and only keeps
// the NOVRAM. The test checks it after prepareToPlay and an image load create a unit, through word
// 3 of that unit's EEPROM reading zero.
TEST (State, RestoreWithoutAnImageKeepsTheNovramForLater)
{
    auto p = makeProcessor();
    juce::XmlElement xml ("PARAMS");
    xml.setAttribute ("novram", "32." + juce::String::repeatedString (".", 43));
    restore (*p, blobOf (xml));
    EXPECT_EQ (p->bridge, nullptr);
    // patches already reports the restored all-zero block before any unit exists.
    EXPECT_EQ (patches (*p), NovramBlock {});
    p->prepareToPlay (48000.0, 256);
    juce::String error;
    // If the load fails, bridge stays null and the next line would dereference it, so the test
    // stops here; error holds the reason.
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error));
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[3], 0);
}

//==============================================================================
// Hostile states.

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
// A child that would move Mix to 20 if the state were taken.
const std::string mix20 = "<PARAM id=\"/Calyxor/Front/Mix\" value=\"20\"/>";

// The same without the closing zero byte: the text ends where the block ends.
juce::MemoryBlock unterminated (const std::string& text)
{
    auto block = container (text);
    block.setSize (block.getSize() - 1);
    return block;
}

// A whole block, header included, from a literal (which may hold zero bytes).
template <size_t N>
juce::MemoryBlock bytes (const char (&literal)[N])
{
    // N counts the literal's own closing zero, which is dropped. Zero bytes inside the literal
    // stay, because the length comes from the array type and not from a string scan.
    return juce::MemoryBlock (literal, N - 1);
}

std::string nested (int levels)
{
    // The root counts as one level, so nested(3) gives PARAMS, a, a: three levels in all. The Mix
    // child sits directly under the root.
    return declaration + "<PARAMS>" + mix20 + repeated ("<a>", levels - 1) + repeated ("</a>", levels - 1)
           + "</PARAMS>";
}

// count attributes on the root and two on its child.
std::string withRootAttributes (int count)
{
    // Attributes are named a0, a1, … with empty values. With the child's two, the tree holds count
    // + 2 attributes, so withRootAttributes(maxStateAttributes - 2) is the most the guard accepts
    // and - 1 is one too many.
    std::string text = declaration + "<PARAMS";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"\"";
    return text + ">" + mix20 + "</PARAMS>";
}

// A root attribute of count references ("&lt;"), padded to length bytes.
std::string withReferences (int count, size_t length = 0)
{
    // Each "&lt;" is four bytes, so 512 references make a 2,048-byte value. std::max means the 'x'
    // padding only lengthens the value and never cuts references off.
    std::string value = repeated ("&lt;", count);
    value.resize (std::max (value.size(), length), 'x');
    return "<PARAMS a=\"" + value + "\">" + mix20 + "</PARAMS>";
}

// A whole state text of exactly size bytes: the root's attribute is padded.
std::string ofSize (size_t size)
{
    // frame is the same text with an empty attribute, so padding with size - frame.size() bytes
    // makes the result exactly size bytes long; size must be at least frame's length.
    const std::string frame = "<PARAMS a=\"\">" + mix20 + "</PARAMS>";
    return "<PARAMS a=\"" + std::string (size - frame.size(), 'x') + "\">" + mix20 + "</PARAMS>";
}

// count children under the root.
std::string withChildren (int count)
{
    // The root plus count children makes count + 1 elements, so withChildren(maxStateElements - 1)
    // reaches the limit and withChildren(maxStateElements) passes it by one.
    return declaration + "<PARAMS>" + repeated (mix20, count) + "</PARAMS>";
}

// Everything a restore could touch.
struct Snapshot
{
    // Needs a running processor: the constructor reads the unit through bridge.
    explicit Snapshot (CalyxorProcessor& p)
        : bridge (p.bridge.get()), novram (patches (p)), program (p.bridge->machine.currentProgram()),
          eeprom (p.bridge->machine.board.novram.eepromBlock())
    {
        // values follows the order of ids, and expectSame relies on that pairing.
        for (const auto& id : ids)
            values.push_back (plainValue (p, id));
        // Copies the CPU's 256 internal RAM bytes, so a restore that reaches the unit without
        // replacing the bridge still shows.
        std::memcpy (iram, p.bridge->machine.cpu.iram, sizeof (iram));
    }

    void expectSame (CalyxorProcessor& p) const
    {
        // ASSERT stops here when the bridge was replaced, since every comparison after it would
        // then read a different unit.
        ASSERT_EQ (p.bridge.get(), bridge);
        EXPECT_EQ (patches (p), novram);
        EXPECT_EQ (p.bridge->machine.currentProgram(), program);
        EXPECT_EQ (p.bridge->machine.board.novram.eepromBlock(), eeprom);
        EXPECT_EQ (std::memcmp (p.bridge->machine.cpu.iram, iram, sizeof (iram)), 0);
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ (plainValue (p, ids[i]), values[i]) << ids[i];
    }

    // inline static so that other tests can loop over the same five ids.
    inline static const std::vector<juce::String> ids { cxr::inputParamId, cxr::mixParamId, cxr::outputParamId,
                                                        cxr::defeatParamId, cxr::programParamId };
    // Compared as an address only, never dereferenced.
    const AudioBridge* bridge;
    NovramBlock novram;
    int program;
    NovramBlock eeprom;
    std::vector<float> values;
    uint8_t iram[256];
};

// A running unit whose parameters all sit away from their defaults.
std::unique_ptr<CalyxorProcessor> makeRunningAwayFromDefaults()
{
    // Input −3, Mix 33, Output 2, Defeat 1 and Program 42 each differ from the defaults 0, 50, 0,
    // 0 and 1, so a restore that fell back to defaults could not pass as unchanged.
    auto p = makeRunning();
    setParameter (*p, cxr::inputParamId, -3.0f);
    setParameter (*p, cxr::mixParamId, 33.0f);
    setParameter (*p, cxr::outputParamId, 2.0f);
    setParameter (*p, cxr::defeatParamId, 1.0f);
    setParameter (*p, cxr::programParamId, 42.0f);
    return p;
}

// Each block must be refused twice: isAcceptableStateBlock rejects it from the raw bytes, and the
// restore leaves everything Snapshot records untouched. Several cases sit one step past the limits
// that the next test accepts: nested(maxStateDepth + 1) against maxStateDepth, and
// ofSize(maxStateBytes - 8) against - 9.
TEST (State, HostileStatesAreRefusedAndChangeNothing)
{
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } cases[] = {
        // Would overflow the stack of the framework's recursive reader.
        { "30,000 levels", container (nested (30000)) },
        { "30,000 open levels (90 KB)", container ("<PARAMS>" + mix20 + repeated ("<a>", 30000)) },
        { "one level too many", container (nested (cxr::maxStateDepth + 1)) },
        // The reader would walk past the text.
        { "cut after a lead byte (7 bytes)", unterminated ("<a b=\"\xc3") },
        { "cut after a lead byte, NUL-terminated", container ("<PARAMS a=\"\xc3") },
        { "lead byte after the root", container (declaration + "<PARAMS>" + mix20 + "</PARAMS>\xc3") },
        { "hex reference cut at the end", unterminated ("<PARAMS a=\"&#x") },
        // Not UTF-8, or a control character.
        { "overlong form", container ("<PARAMS a=\"\xc0\xaf\">" + mix20 + "</PARAMS>") },
        { "surrogate", container ("<PARAMS a=\"\xed\xa0\x80\">" + mix20 + "</PARAMS>") },
        { "above U+10FFFF", container ("<PARAMS a=\"\xf4\x90\x80\x80\">" + mix20 + "</PARAMS>") },
        { "lone continuation byte", container ("<PARAMS a=\"\x80\">" + mix20 + "</PARAMS>") },
        { "control character", container ("<PARAMS a=\"\x01\">" + mix20 + "</PARAMS>") },
        // DTDs: unbounded expansion, a self-referring entity recurses until the stack ends.
        { "self-referring entity",
          container ("<!DOCTYPE PARAMS [<!ENTITY e \"x&e;\">]><PARAMS a=\"&e;\">" + mix20 + "</PARAMS>") },
        { "entity holding a stray byte", container ("<!DOCTYPE[<!ENTITY x \"\xc3&;\">]><a b=\"&x;\"/>") },
        { "DOCTYPE alone", container ("<!DOCTYPE PARAMS><PARAMS>" + mix20 + "</PARAMS>") },
        { "undeclared entity", container ("<PARAMS a=\"&e;\">" + mix20 + "</PARAMS>") },
        // The reader never returns from a processing instruction followed by text.
        { "processing instruction then text", container ("<PARAMS><?x?>1</PARAMS>") },
        { "processing instruction before the root", container ("<?x?><PARAMS>" + mix20 + "</PARAMS>") },
        { "processing instruction inside", container ("<PARAMS><?x?>" + mix20 + "</PARAMS>") },
        // Kept as properties, these make every later save quadratic.
        { "91,920 root attributes", container (withRootAttributes (91920)) },
        { "one attribute too many", container (withRootAttributes (cxr::maxStateAttributes - 1)) },
        { "one element too many", container (withChildren (cxr::maxStateElements)) },
        // The tree decodes a "base64:" attribute into a block of the stated size.
        { "base64 attribute", container ("<PARAMS base64:pad=\"2000000000.\">" + mix20 + "</PARAMS>") },
        // The reader takes one copy of a repeated attribute and the next save
        // another: the state would save as a different one.
        { "value twice", container ("<PARAMS><PARAM id=\"/Calyxor/Front/Mix\" value=\"1\" value=\"99\"/></PARAMS>") },
        { "value twice, the second nan",
          container ("<PARAMS><PARAM id=\"/Calyxor/Front/Mix\" value=\"1\" value=\"nan\"/></PARAMS>") },
        { "id twice",
          container ("<PARAMS><PARAM id=\"/Calyxor/Front/Mix\" id=\"/Calyxor/Front/Output\" value=\"5\"/></PARAMS>") },
        { "root attribute twice", container ("<PARAMS novram=\"x\" a=\"\" novram=\"y\">" + mix20 + "</PARAMS>") },
        // The reader re-measures a value at each reference in it: seconds each.
        { "1 MB of U+10FFFF and &lt;",
          container ("<PARAMS a='" + repeated ("\xf4\x8f\xbf\xbf&lt;", 131059) + "'/>") },
        { "200,000 a&lt;", container ("<PARAMS a='" + repeated ("a&lt;", 200000) + "'/>") },
        { "one reference past the budget", container (withReferences (513)) },
        { "a few references in a long value", container (withReferences (17, 64000)) },
        { "one byte over the size limit", container (ofSize (cxr::maxStateBytes - 8)) },
        // Never written, so never read.
        { "text", container ("<PARAMS>x" + mix20 + "</PARAMS>") },
        { "CDATA", container ("<PARAMS><![CDATA[x]]>" + mix20 + "</PARAMS>") },
        { "raw < in a value", container ("<PARAMS a=\"<\">" + mix20 + "</PARAMS>") },
        { "reference to NUL", container ("<PARAMS a=\"&#0;\">" + mix20 + "</PARAMS>") },
        { "reference beyond U+10FFFF", container ("<PARAMS a=\"&#x110000;\">" + mix20 + "</PARAMS>") },
        { "unquoted value", container ("<PARAMS a=1>" + mix20 + "</PARAMS>") },
        { "comment inside a tag", container ("<PARAMS <!-- c --> a=\"1\">" + mix20 + "</PARAMS>") },
        { "unclosed root", container ("<PARAMS>" + mix20) },
        { "two roots", container ("<PARAMS/><PARAMS>" + mix20 + "</PARAMS>") },
        { "close tag only", container ("</PARAMS>") },
        { "BOM", container ("\xef\xbb\xbf<PARAMS>" + mix20 + "</PARAMS>") },
        // Found by fuzzing the framework's reader on its own (AddressSanitizer).
        { "DOCTYPE with stray bytes: copy of size -1",
          bytes ("VC2!,w\x00\x00<!DOCTYPE\xbe\xbe\xbe\xbe}}}}VC\".<!-;/>\x00") },
        { "DOCTYPE and an entity reference: copy of size -1",
          bytes ("VC2!,\x00\x00\x00<!DOCTYPE a\xa0[|a b [<!!-,\">\xee" "a><f ba=\"&e;\"<!--/") },
        { "DOCTYPE of stray lead bytes: overflow",
          bytes ("VC2!,w\x00\x00<!DOCTYPE\xc9\xce\xc9\xc9\xc9\xc9\xc9\xc9\xc9>\x00") },
        { "comment of stray bytes: overflow",
          bytes ("VC2!,(\x03\x00<!--\xa0\xff\xff\xff\xff\xff\xff\xff\xff" "9 \xd0= &\x0c&amp\xdd;\xff\xff" "a--> ") },
        { "reference before a stray byte in text: overflow", bytes ("VC2!I-\x00\x00<D--V>&\xff" "C") },
        { "value cut after a lead byte: overflow", bytes ("VC2!I\x00\x00\x00<DO id=\"1 a<!\xfa") },
    };
    // The cases cover parser stack depth, reads past the text, invalid UTF-8 and control
    // characters, DTDs and entities, processing instructions, counts of attributes, elements and
    // references, base64 attributes, repeated attributes, syntax never written by a save, a BOM,
    // and byte blocks that crash the reader.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The guard is given the raw bytes, header included, before the framework's reader sees
        // them.
        EXPECT_FALSE (cxr::isAcceptableStateBlock (c.block.getData(), c.block.getSize()));
        // A fresh unit for each case, so anything one case leaves behind cannot affect the next.
        auto p = makeRunningAwayFromDefaults();
        // Taken after the parameters moved, so the snapshot holds non-default values that a reset
        // would disturb.
        const Snapshot before (*p);
        restore (*p, c.block);
        before.expectSame (*p);
    }
}

// Each block here passes the guard and, when restored, replaces the bridge and sets Mix to 20.
TEST (State, TheGuardTakesWhatTheProcessorWritesAndWhatTheReaderReads)
{
    // A root attribute holding every character class the writer escapes
    // comes back unchanged through a restore and the next save.
    const juce::String awkward = juce::String::fromUTF8 ("a&b<c>d\"e'f\tg\nh\ri\x01j \xc3\xa9 \xf0\x9d\x84\x9e k");
    juce::XmlElement xml ("PARAMS");
    xml.setAttribute ("note", awkward);
    auto* param = xml.createNewChildElement ("PARAM");
    param->setAttribute ("id", cxr::mixParamId);
    param->setAttribute ("value", 20.0);
    // blobOf uses the framework's writer, so this checks the guard against the writer's own
    // escaping rather than against hand-written text.
    const auto escaped = blobOf (xml);
    ASSERT_TRUE (cxr::isAcceptableStateBlock (escaped.getData(), escaped.getSize()));

    auto p = makeRunning();
    restore (*p, escaped);
    EXPECT_EQ (plainValue (*p, cxr::mixParamId), 20.0f);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (cxr::isAcceptableStateBlock (saved.getData(), saved.getSize()));
    // The foreign root attribute survives the restore and the next save unchanged.
    EXPECT_EQ (xmlOf (saved)->getStringAttribute ("note"), awkward);

    // CR LF and LF line ends, a tab, spaces around "=", comments before and inside the root, and a
    // space before the close tag's ">".
    const std::string pretty = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved by hand -->\n<PARAMS a='1'>\r\n"
                               "  <PARAM id=\"/Calyxor/Front/Mix\"\tvalue = \"20\" />\n  <!-- c -->\n</PARAMS >\n";
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
    } accepted[] = {
        { "a save", [] {
              // A processor without an image also saves a block the guard accepts.
              auto source = makeProcessor();
              setParameter (*source, cxr::mixParamId, 20.0f);
              juce::MemoryBlock b;
              source->getStateInformation (b);
              return b;
          }() },
        { "white space, comments, single quotes", container (pretty) },
        { "no declaration", container ("<PARAMS>" + mix20 + "</PARAMS>") },
        { "numeric references", container ("<PARAMS a=\"&#233;&#x1D11E;&#X41;&#10;\">" + mix20 + "</PARAMS>") },
        { "deepest", container (nested (cxr::maxStateDepth)) },
        { "most attributes", container (withRootAttributes (cxr::maxStateAttributes - 2)) },
        { "most elements", container (withChildren (cxr::maxStateElements - 1)) },
        // 512 references in a value of 2,048 bytes: the whole budget.
        { "most references", container (withReferences (512)) },
        { "largest", container (ofSize (cxr::maxStateBytes - 9)) },
        { "the same name on two elements", container ("<PARAMS a=\"1\"><PARAM a=\"1\" id=\"/Calyxor/Front/Mix\" "
                                                      "value=\"20\"/></PARAMS>") },
        // The reader stops at the first zero byte and at the stated length:
        // what lies beyond is never read, so it is not judged.
        { "junk after a zero byte", container (declaration + "<PARAMS>" + mix20 + "</PARAMS>" + std::string (1, '\0')
                                               + "<!DOCTYPE \xff") },
        { "junk past the stated length", [] {
              // The ten appended bytes come after the text and its stated length, so the reader
              // stops before them.
              auto b = container ("<PARAMS>" + mix20 + "</PARAMS>");
              b.append ("\xc3<!DOCTYPE", 10);
              return b;
          }() },
    };
    for (const auto& c : accepted)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (cxr::isAcceptableStateBlock (c.block.getData(), c.block.getSize()));
        auto q = makeRunning();
        const auto* before = q->bridge.get();
        restore (*q, c.block);
        // Every accepted block rebuilds the unit.
        EXPECT_NE (q->bridge.get(), before);
        EXPECT_EQ (plainValue (*q, cxr::mixParamId), 20.0f);
    }
}

TEST (State, ASaveAlwaysRestoresEvenAfterAStateFullOfForeignAttributes)
{
    // Accepted as it is, but the save adds its own three attributes and the
    // five children's ten: past the limit, so the save drops what is foreign.
    auto p = makeRunning();
    // maxStateAttributes - 6 root attributes plus the child's two makes max - 4, which is
    // accepted. A save keeping them would write max - 6 + 3 own root attributes + 10 from the five
    // children = max + 7.
    restore (*p, container (withRootAttributes (cxr::maxStateAttributes - 6)));
    ASSERT_EQ (plainValue (*p, cxr::mixParamId), 20.0f);
    // A parameter moved after the restore must show up in the save as well.
    setParameter (*p, cxr::outputParamId, -4.0f);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (cxr::isAcceptableStateBlock (saved.getData(), saved.getSize()));
    auto xml = xmlOf (saved);
    // Only the processor's three remain: every foreign attribute is dropped, not just enough to
    // fit.
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "stateVersion");
    EXPECT_EQ (xml->getAttributeName (1), "novram");
    EXPECT_EQ (xml->getAttributeName (2), "romSha256");
    EXPECT_EQ (xml->getNumChildElements(), 5);

    auto q = makeRunning();
    restore (*q, saved);
    for (const auto& id : Snapshot::ids)
        EXPECT_EQ (plainValue (*q, id), plainValue (*p, id)) << id;
    EXPECT_EQ (patches (*q), patches (*p));
}

TEST (State, AnAcceptedStateSavesAsItRestored)
{
    // Whatever a restore accepted, its next save restored into a new
    // instance gives the same parameters and NOVRAM, and saves the same bytes.
    const std::string param = "<PARAM id=\"/Calyxor/Front/";
    // The cases include an out-of-range Output of 1e30, a parameter given twice, a child of
    // another tag, a missing value and NaN, a short novram text, foreign attributes with deeper
    // children, and the guard's limits.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        { "one child per parameter",
          "<PARAMS novram=\"32." + std::string (43, 'A') + "\">" + param + "Input\" value=\"-3.3\"/>" + param
              + "Mix\" value=\"12.5\"/>" + param + "Output\" value=\"1e30\"/>" + param
              + "Defeat\" value=\"1\"/><PARAM id=\"/Calyxor/Unit/Program\" value=\"77\"/></PARAMS>" },
        { "the same parameter twice", "<PARAMS>" + param + "Mix\" value=\"1\"/>" + param + "Mix\" value=\"99\"/></PARAMS>" },
        { "another tag, no value, not a number",
          "<params><X id=\"/Calyxor/Front/Output\" value=\"-7\"/>" + param + "Mix\"/>" + param
              + "Input\" value=\"nan\"/></params>" },
        // Found by fuzzing: the parameter snaps the value to its step, while
        // the tree kept the text, and the parameters it lacks got children
        // without a value.
        { "a value between two steps",
          "<PARAMS stateVersSha512=\"\"><PARAM di=\"/Cal.0\"/>" + param + "Input\" value=\"0.000000730218829\"/></PARAMS>" },
        { "the default, between two steps", "<PARAMS>" + param + "Mix\" value=\"50.04\"/></PARAMS>" },
        { "foreign attributes and deeper children",
          "<PARAMS note=\"&lt;&amp;&#233;&#x1D11E;\" novram=\"16.AAAA\"><A><B c=\"&gt;\"/></A>" + mix20 + "</PARAMS>" },
        { "the attribute limit", withRootAttributes (cxr::maxStateAttributes - 2) },
        { "most references", withReferences (512) },
        { "largest", ofSize (cxr::maxStateBytes - 9) },
    };
    // A new instance; one whose parameters the host has set, to their
    // defaults, and which has saved since (the tree then writes a value into
    // its child only when it changes); and a running one whose parameters
    // moved away from their defaults.
    const auto savedOnce = [] (std::unique_ptr<CalyxorProcessor> p) {
        juce::MemoryBlock ignored;
        p->getStateInformation (ignored);
        return p;
    };
    // setValueNotifyingHost takes a normalised value, and getDefaultValue gives the normalised
    // default, so each parameter lands on its own default.
    const auto setToDefaults = [] (std::unique_ptr<CalyxorProcessor> p) {
        for (auto* param : p->getParameters())
            param->setValueNotifyingHost (param->getDefaultValue());
        return p;
    };
    // Each maker returns a new instance, so no case shares state with another.
    const std::function<std::unique_ptr<CalyxorProcessor>()> makeFirst[] = {
        [] { return makeProcessor(); },
        [&] { return savedOnce (setToDefaults (makeProcessor())); },
        [&] { return savedOnce (makeRunningAwayFromDefaults()); },
    };
    for (const auto& make : makeFirst)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto block = container (c.text);
            // Every case passes the guard first; this test is about what happens after acceptance.
            ASSERT_TRUE (cxr::isAcceptableStateBlock (block.getData(), block.getSize()));
            auto first = make();
            restore (*first, block);
            juce::MemoryBlock saved;
            // saved is the reference: the second instance must match its parameters and NOVRAM,
            // then reproduce it byte for byte.
            first->getStateInformation (saved);

            auto second = first->rom.empty() ? makeProcessor() : makeRunning();  // the same image
            restore (*second, saved);
            for (const auto& id : Snapshot::ids)
                EXPECT_EQ (plainValue (*second, id), plainValue (*first, id)) << id;
            EXPECT_EQ (patches (*second), patches (*first));
            juce::MemoryBlock again;
            second->getStateInformation (again);
            // Byte equality shows that saving a restored save gives the same block again.
            EXPECT_EQ (again, saved);
        }
    }
}

//==============================================================================
// Values that are no finite number.

TEST (State, RestoredValuesThatAreNoFiniteNumberTakeTheDefault)
{
    // The plain default and range expected for each parameter, used as the fallback for texts that
    // are not numbers and as the bounds for clamping.
    struct Param
    {
        juce::String id;
        float defaultValue, low, high;
    };
    const Param params[] = {
        { cxr::inputParamId, 0.0f, -30.0f, 12.0f }, { cxr::mixParamId, 50.0f, 0.0f, 100.0f },
        { cxr::outputParamId, 0.0f, -30.0f, 12.0f }, { cxr::defeatParamId, 0.0f, 0.0f, 1.0f },
        { cxr::programParamId, 1.0f, 0.0f, 99.0f },
    };
    // toDefault covers texts that are not finite numbers, including ones that overflow a double;
    // toHigh and toLow cover finite numbers past the range, which are clamped.
    enum Expect { toDefault, toHigh, toLow };
    // For Mix, "1e30" gives 100, "-1e30" gives 0, and "1e400" overflows a double, counts as no
    // number and gives 50.
    const std::pair<const char*, Expect> texts[] = {
        { "nan", toDefault },  { "inf", toDefault },   { "-inf", toDefault },  { "1e30", toHigh },
        { "abc", toDefault },  { "-1e30", toLow },     { "1e400", toDefault }, { "", toDefault },
        { "1e99999999999", toDefault }, { "12abc", toDefault }, { "NaN", toDefault }, { "-nan", toDefault },
    };

    // One unit is reused; each case sets its own start value first, so the previous case's value
    // does not matter.
    auto p = makeRunning();
    for (const auto& param : params)
    {
        for (const auto& [text, expect] : texts)
        {
            const float expected = expect == toDefault ? param.defaultValue : expect == toHigh ? param.high : param.low;
            SCOPED_TRACE (param.id + " = '" + text + "'");
            // Start elsewhere, so that landing on the expected value shows.
            const float start = param.id == cxr::defeatParamId ? 1.0f - expected
                                : expected == param.defaultValue ? (param.low + param.high) / 2 + 1.0f
                                                                 : param.defaultValue;
            // Mix expecting its default of 50 starts at (0 + 100) / 2 + 1 = 51, Defeat expecting 0
            // starts at 1, and Program expecting its high of 99 starts at its default of 1.
            setParameter (*p, param.id, start);
            // Ensures the case cannot pass just because the value never moved.
            ASSERT_NE (plainValue (*p, param.id), expected);

            juce::XmlElement xml ("PARAMS");
            auto* child = xml.createNewChildElement ("PARAM");
            child->setAttribute ("id", param.id);
            child->setAttribute ("value", juce::String (text));
            // The tree holds only this one child and no novram attribute.
            restore (*p, blobOf (xml));
            EXPECT_EQ (plainValue (*p, param.id), expected);

            if (param.id == cxr::programParamId)
            {
                // The rebuilt unit was asked for that program, and the
                // parameter stays there once the unit's program is followed.
                EXPECT_EQ (p->bridge->machine.currentProgram(), static_cast<int> (expected));
                // Both the emulated machine and unitProgram must report the program, and one
                // timerCallback must then leave the parameter where it is.
                EXPECT_EQ (p->unitProgram.load(), static_cast<int> (expected));
                p->timerCallback();
                EXPECT_EQ (plainValue (*p, param.id), expected);
            }

            juce::MemoryBlock saved;
            p->getStateInformation (saved);
            auto out = xmlOf (saved);
            ASSERT_NE (out, nullptr);
            auto* written = out->getChildByAttribute ("id", param.id);
            ASSERT_NE (written, nullptr);
            double value = 0.0;
            // The save writes a text that readFiniteNumber accepts, so no NaN or infinity reaches
            // a saved block, and that text reads back as the expected value.
            ASSERT_TRUE (cxr::readFiniteNumber (written->getStringAttribute ("value"), value))
                << written->getStringAttribute ("value");
            EXPECT_EQ (static_cast<float> (value), expected);
        }
    }
}

TEST (State, ANonFiniteParameterIsSavedAsItsDefault)
{
    // A host handing a float parameter NaN leaves its plain value NaN.
    const std::pair<juce::String, float> floats[] = { { cxr::inputParamId, 0.0f },
                                                      { cxr::mixParamId, 50.0f },
                                                      { cxr::outputParamId, 0.0f } };
    auto p = makeProcessor();
    for (const auto& [id, fallback] : floats)
    {
        // The value is normalised; the NaN passes through to the plain value, as the assertion
        // checks.
        p->apvts.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE (std::isnan (plainValue (*p, id))) << id;
    }

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_TRUE (cxr::isAcceptableStateBlock (saved.getData(), saved.getSize()));
    auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    // Every child must hold a finite number, including Defeat and Program, which kept their
    // values.
    for (auto* child : xml->getChildIterator())
    {
        double value = 0.0;
        EXPECT_TRUE (cxr::readFiniteNumber (child->getStringAttribute ("value"), value))
            << child->getStringAttribute ("id") << " " << child->getStringAttribute ("value");
    }
    for (const auto& [id, fallback] : floats)
    {
        auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr);
        // Each NaN float is written as its default: 0 for Input and Output, 50 for Mix.
        EXPECT_EQ (child->getDoubleAttribute ("value"), fallback) << id;
    }
}

// readFiniteNumber accepts surrounding spaces, a plus sign, no digits on one side of the point,
// and an upper-case exponent. A value too small for a double reads as 0, while "1e309", too large,
// is refused; long runs of zeros still read exactly.
TEST (State, NumberTexts)
{
    const std::pair<const char*, double> finite[] = {
        { "0", 0.0 },        { "-4.0", -4.0 },   { "3.299999952316284", 3.299999952316284 },
        { " 12.5 ", 12.5 },  { "+7", 7.0 },      { "1.192092895507812e-06", 1.192092895507812e-06 },
        { ".5", 0.5 },       { "5.", 5.0 },      { "1E2", 100.0 },
        { "1e-400", 0.0 },   { "000000000000000000000000000000000000000000001", 1.0 },
        { "0.0000000000000000000000000000000000000000000000000123e50", 1.23 },
    };
    for (const auto& [text, expected] : finite)
    {
        // Starting at −1 shows that a successful parse of "0" actually wrote to value.
        double value = -1.0;
        EXPECT_TRUE (cxr::readFiniteNumber (text, value)) << text;
        EXPECT_DOUBLE_EQ (value, expected) << text;
    }
    // Refused: NaN and the infinities in any spelling, empty or blank text, a lone sign or point,
    // an exponent with no mantissa or no digits, hexadecimal, a comma as the decimal mark,
    // overflow, two numbers, and a doubled sign.
    for (const char* text : { "nan", "inf", "-inf", "infinity", "abc", "", " ", "-", ".", "e5", "1e", "1e+", "0x10",
                              "1,5", "1e309", "1 2", "--1" })
    {
        double value = 0.0;
        EXPECT_FALSE (cxr::readFiniteNumber (text, value)) << "'" << text << "'";
    }
}
} // namespace
