// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "plugin/StateGuard.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace cxr
{

// A settings file goes to the framework's XML reader at every start, before
// anything is on the screen: a file that sends the reader into deep recursion
// or an endless loop, or that makes the standalone shell decode a saved state
// of absurd size, would end every start the same way until the user found
// and deleted it. Each settings file therefore passes this check first; one
// that fails is moved aside, beside the original, and the application starts
// as it would without it.
//
// A settings file the framework writes is a few hundred bytes to a few
// kilobytes: an XML declaration, then PROPERTIES with one VALUE per key, all
// indented, three levels deep where the shell keeps its audio setup as XML
// (four with MIDI inputs), no text, no DTD, and numeric references only where
// a value holds non-ASCII characters or punctuation.
inline constexpr size_t maxSettingsBytes = 1 << 20;
inline constexpr int maxSettingsDepth = 8;
inline constexpr int maxSettingsElements = 1024;
inline constexpr int maxSettingsAttributes = 4096;
inline constexpr size_t maxSettingsReferenceCost = 1 << 20;
// The framework reads only the first 8 KB of a settings file to find the
// root's name; the root's start tag has to end within them.
inline constexpr size_t settingsRootWindowBytes = 8192;
inline constexpr XmlLimits settingsLimits { maxSettingsDepth, maxSettingsElements, maxSettingsAttributes,
                                            maxSettingsReferenceCost, settingsRootWindowBytes };

// What the settings file is called when it is set aside: the original name
// plus this suffix, then plus ".2", ".3" ... when that name is taken.
inline constexpr const char* setAsideSuffix = ".unreadable";
inline constexpr int maxSetAsideNames = 100;

// True when the text of a settings file (size bytes) may go to the framework:
// empty or all blank (the framework then reads no values), or
//  - at most maxSettingsBytes, acceptable XML text within settingsLimits
//    (see isAcceptableXmlText), the root's start tag within the first
//    settingsRootWindowBytes, the root named PROPERTIES (any other root
//    would be dropped by the framework and overwritten at the next save);
//  - every value, as the framework loads it from its VALUE (the text of its
//    first child element, or else its "val"), harmless to the framework's
//    XML reader, which parses every value again at each save: a value with
//    no '<', or one whose first character is printable ASCII other than '<',
//    never gets past the reader's first step; any other value must itself
//    be acceptable XML text within settingsLimits and maxSettingsBytes;
//  - "audioSetup", which the standalone shell parses as XML at every start,
//    blank or acceptable XML text within settingsLimits;
//  - "filterState", which the shell decodes into a block of the size written
//    before its '.', empty or 1 to 7 decimal digits, nothing before them,
//    then '.', the size at most maxStateBytes.
// Names compare as the framework compares them (VALUE in any case, the
// attribute names and the keys exactly). May throw std::bad_alloc.
bool isAcceptableSettingsText (const char* text, size_t size);

// A settings file opened after the check, and what the user must be told.
struct OpenedSettings
{
    // Never null. On the checked file; or, when a refused file could not be
    // set aside, on no file at all: it then reads and writes nothing.
    std::unique_ptr<juce::PropertiesFile> file;
    // Both empty unless the file was refused: then the title and text of the
    // warning that says where it went.
    juce::String noticeTitle, noticeMessage;
};

inline constexpr const char* setAsideTitle = "Settings file set aside";
inline constexpr const char* notSetAsideTitle = "Settings file not read";

// Checks the settings file that options name before the framework reads it,
// then opens it. A missing file, a folder, a file that cannot be opened (the
// framework could not read it either) and an accepted file are opened as they
// are. A refused file, and anything at the path that is neither a regular
// file nor a folder (a FIFO or a device would block the read or never end),
// is renamed beside itself (see setAsideSuffix) without replacing anything.
// Message thread.
OpenedSettings openCheckedSettings (const juce::PropertiesFile::Options& options);

// The standalone application's own settings ("audioSetup", "shouldMuteInput",
// "windowX", "windowY", "filterState", "lastStateFile"), where and how the
// framework's standalone shell keeps them.
juce::PropertiesFile::Options standaloneSettingsOptions();

} // namespace cxr
