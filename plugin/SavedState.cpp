// SPDX-License-Identifier: GPL-3.0-or-later
// CalyxorProcessor: saving and restoring the plug-in state (the parameters,
// the NOVRAM contents and the loaded image's digest).
#include "plugin/CalyxorProcessor.h"

#include "plugin/StateGuard.h"

#include <cmath>
#include <cstring>

namespace
{
// The saved NOVRAM is taken only in the one form a 32-byte block encodes to:
// "32." and 43 characters of the framework's base-64 alphabet. Anything else
// (another count, a stray character, an absurd length before the full stop)
// keeps the current snapshot and never reaches the decoder.
bool decodeNovramText (const juce::String& text, NovramBlock& out)
{
    static constexpr const char* alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    if (text.length() != 46 || ! text.startsWith ("32."))
        return false;
    for (int i = 3; i < 46; ++i)
    {
        const auto c = text[i];
        if (c > 127 || std::strchr (alphabet, static_cast<int> (c)) == nullptr || c == 0)
            return false;
    }
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (text) || block.getSize() != out.size())
        return false;
    std::memcpy (out.data(), block.getData(), out.size());
    return true;
}

double defaultOf (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getDefaultValue()); }

// A restored value text as a number the parameter can hold. A finite number is
// clamped here, as the parameter would clamp it, but before the tree narrows
// it to float (a double beyond the float range has no float). Anything else
// (nan, inf, text that is no number) would stick as NaN or land on an
// arbitrary value: it takes the default.
double restorableValue (const juce::RangedAudioParameter& p, const juce::String& text)
{
    double v = 0.0;
    if (! cxr::readFiniteNumber (text, v))
        return defaultOf (p);
    const auto& range = p.getNormalisableRange();
    return juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), v);
}

// The tree hands a parameter the value of every child whose "id" names it,
// whatever the child's tag.
void makeRestoredValuesUsable (juce::XmlElement& root, const juce::AudioProcessorValueTreeState& params)
{
    for (auto* child : root.getChildIterator())
        if (auto* p = params.getParameter (child->getStringAttribute ("id")))
            if (child->hasAttribute ("value"))
                child->setAttribute ("value", restorableValue (*p, child->getStringAttribute ("value")));
}

// The tree writes a parameter's value into its child only when it has seen
// the value change since its last write. So a child can hold a text the
// parameter never took (a restored value that the parameter snapped to its
// step), or no value at all (a child the tree added for a parameter the
// restored state lacked), and a save of it would restore to other values.
// The save therefore writes what every parameter holds now, into every child
// the tree would read it from. A value that is no finite number (a host can
// still set one) is saved as the default: the framework's number-to-text
// conversion is undefined for those, and the text would not restore anyway.
void writeCurrentValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& params)
{
    for (auto child : state)
    {
        auto* p = params.getParameter (child.getProperty ("id").toString());
        if (p == nullptr)
            continue;
        const float v = params.getRawParameterValue (p->getParameterID())->load();
        child.setProperty ("value", std::isfinite (v) ? static_cast<double> (v) : defaultOf (*p), nullptr);
    }
}

// The root's own attributes and one child per parameter (the one the tree
// reads, the last naming it), without anything foreign an earlier restore
// brought along.
std::unique_ptr<juce::XmlElement> plainState (const juce::XmlElement& full,
                                              const juce::Array<juce::AudioProcessorParameter*>& params)
{
    auto plain = std::make_unique<juce::XmlElement> (full.getTagName());
    for (const char* name : { "stateVersion", "novram", "romSha256" })
        plain->setAttribute (name, full.getStringAttribute (name));
    for (auto* p : params)
    {
        auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const juce::XmlElement* source = nullptr;
        for (auto* child : full.getChildIterator())
            if (child->getStringAttribute ("id") == ranged->getParameterID())
                source = child;
        if (source == nullptr)
            continue;
        auto* child = plain->createNewChildElement ("PARAM");
        child->setAttribute ("id", ranged->getParameterID());
        if (source->hasAttribute ("value"))
            child->setAttribute ("value", source->getStringAttribute ("value"));
    }
    return plain;
}
} // namespace

void CalyxorProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    writeCurrentValues (state, apvts);
    std::unique_ptr<juce::XmlElement> xml (state.createXml());
    if (xml == nullptr)
        return;
    xml->setAttribute ("stateVersion", 1);

    NovramBlock copy;
    {
        const juce::SpinLock::ScopedLockType lock (novramLock);
        copy = novram;
    }
    xml->setAttribute ("novram", juce::MemoryBlock (copy.data(), copy.size()).toBase64Encoding());
    xml->setAttribute ("romSha256", romSha);
    copyXmlToBinary (*xml, destData);

    // A save is always a state that restores. Only foreign attributes and
    // children kept from a restore can push one past the guard's limits (this
    // save adds its own attributes and children to them); they are dropped.
    if (! cxr::isAcceptableStateBlock (destData.getData(), destData.getSize()))
        copyXmlToBinary (*plainState (*xml, getParameters()), destData);
}

void CalyxorProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    try
    {
        restoreState (data, sizeInBytes);
    }
    catch (...)
    {
    }
}

std::unique_ptr<juce::XmlElement> CalyxorProcessor::readRestorableState (const void* data, size_t size)
{
    if (data == nullptr || size <= 8 || size > maxStateBytes)
        return nullptr;
    // The framework's reader is safe only on text the guard accepts.
    if (! cxr::isAcceptableStateBlock (data, size))
        return nullptr;
    auto xml = getXmlFromBinary (data, static_cast<int> (size));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateTreeType))
        return nullptr;
    return xml;
}

void CalyxorProcessor::restoreState (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    auto xml = readRestorableState (data, static_cast<size_t> (sizeInBytes));
    if (xml == nullptr)
        return;
    // Keep the tree's own identifier whatever case the state spelled it in.
    xml->setTagName (stateTreeType);

    NovramBlock chosen;
    const bool saved = decodeNovramText (xml->getStringAttribute ("novram"), chosen);

    makeRestoredValuesUsable (*xml, apvts);
    apvts.replaceState (juce::ValueTree::fromXml (*xml));

    {
        const juce::SpinLock::ScopedLockType lock (novramLock);
        if (saved)
            novram = chosen;
        else
            chosen = novram;
    }
    rebuildUnit (chosen.data(), programRequestFromParameter());
}
