// SPDX-License-Identifier: GPL-3.0-or-later
// The standalone shell's settings as the framework writes them, with the
// awkward characters real device names and paths carry: for the settings
// tests and the settings fuzz target's seeds.
#pragma once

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
} // namespace testutil
