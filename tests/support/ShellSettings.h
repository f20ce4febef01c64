// SPDX-License-Identifier: GPL-3.0-or-later
// The standalone shell's settings as the framework writes them, with the
// awkward characters real device names and paths carry, and what the shell
// does with them: for the settings tests, the settings fuzz target and the
// benchmark.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

namespace testutil
{
inline juce::XmlElement typicalAudioSetup()
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");
    setup.setAttribute ("audioOutputDeviceName", juce::CharPointer_UTF8 ("HDA Intel PCH; ALC892 Analog (hw:0,0) «Ünï» 音"));
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufferSize", 512);
    auto* midi = setup.createNewChildElement ("MIDIINPUT");
    midi->setAttribute ("name", "Port 1 <&> \"x\"");
    midi->setAttribute ("identifier", "hw:1,0,0");
    return setup;
}

inline juce::String awkwardStatePath() { return juce::CharPointer_UTF8 ("/tmp/Ünïcødé 音 <&> 'q' \"x\"/state.xml"); }

// Writes every key the shell keeps, with state as the saved state.
inline bool writeShellSettings (juce::PropertiesFile& file, const juce::XmlElement& setup,
                                const juce::MemoryBlock& state)
{
    file.setValue ("audioSetup", &setup);
    file.setValue ("shouldMuteInput", false);
    file.setValue ("windowX", -40);
    file.setValue ("windowY", 25);
    file.setValue ("filterState", state.toBase64Encoding());
    file.setValue ("lastStateFile", awkwardStatePath());
    return file.saveIfNeeded();
}
// What the standalone shell does with its settings at start, and what its
// menu does with "lastStateFile": the audio setup parsed and its channel
// masks read as the device manager reads them, the input mute and the
// window's place read, the file made of the last state file's path, and the
// saved state decoded and restored into processor.
inline void useAtStartAsTheShellDoes (juce::PropertiesFile& props, juce::AudioProcessor& processor)
{
    if (const auto setup = props.getXmlValue ("audioSetup"))
    {
        juce::BigInteger channels;
        channels.parseString (setup->getStringAttribute ("audioDeviceInChans", "11"), 2);
        channels.parseString (setup->getStringAttribute ("audioDeviceOutChans", "11"), 2);
    }
    juce::ignoreUnused (props.getBoolValue ("shouldMuteInput", true), props.getIntValue ("windowX", -100),
                        props.getIntValue ("windowY", -100));
    if (const auto last = props.getValue ("lastStateFile"); juce::File::isAbsolutePath (last))
        juce::ignoreUnused (juce::File (last));
    juce::MemoryBlock state;
    if (state.fromBase64Encoding (props.getValue ("filterState")) && state.getSize() > 0)
        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}

// What it does at quit: the window's place and the state go in, and the
// save parses every value again.
inline void quitAsTheShellDoes (juce::PropertiesFile& props, juce::AudioProcessor& processor)
{
    props.setValue ("windowX", 12);
    props.setValue ("windowY", 34);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    props.setValue ("filterState", state.toBase64Encoding());
    props.saveIfNeeded();
}
} // namespace testutil
