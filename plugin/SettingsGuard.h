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
// a value holds non-ASCII characters or punctuation: a dozen elements, and
// one more for each MIDI input. The framework keeps the values in a list
// that it searches once for each value it loads, so their number costs it
// quadratic time: a few milliseconds at this limit.
inline constexpr size_t maxSettingsBytes = 1 << 20;
inline constexpr int maxSettingsDepth = 8;
inline constexpr int maxSettingsElements = 256;
inline constexpr int maxSettingsAttributes = 4096;
// The framework writes a reference for every non-ASCII character and every
// '"', '&', '<', '>' and control character, so a path it wrote can be all
// references: at the path limit 4,096 of them, a decoding cost (see
// XmlLimits) of about 25 M. The budget, shared by the file and every value
// read from it again, holds five such paths; the reader spends a few
// milliseconds on all of it.
inline constexpr size_t maxSettingsDecodingCost = 128u << 20;
// The framework reads only the first 8 KB of a settings file to find the
// root's name; the file's root start tag has to end within them (a value is
// read whole, so this is the file's rule only).
inline constexpr size_t settingsRootWindowBytes = 8192;
inline constexpr XmlLimits settingsLimits { maxSettingsDepth,        maxSettingsElements,     maxSettingsAttributes,
                                            static_cast<size_t> (-1), static_cast<size_t> (-1), maxSettingsDecodingCost,
                                            true };

// The longest path a value that names a file ("romPath", "lastStateFile")
// may hold, in UTF-8 bytes: PATH_MAX on Linux, where no longer path opens, so
// every path the application writes fits (the other platforms' limits are
// shorter). The framework's clean-up of "." and ".." segments when it makes
// a file from a path is quadratic: a few milliseconds at this length, over a
// minute at 1 MB.
inline constexpr size_t maxPathBytes = 4096;
// The audio setup's channel masks ("audioDeviceInChans",
// "audioDeviceOutChans"): one binary digit per channel of the device as the
// framework writes them, read back in quadratic time (0.5 ms at this length,
// 0.1 s at 64 K).
inline constexpr size_t maxChannelMaskLength = 4096;

// What the settings file is called when it is set aside: the original name
// plus this suffix, then plus ".2", ".3" ... when that name is taken.
inline constexpr const char* setAsideSuffix = ".unreadable";
inline constexpr int maxSetAsideNames = 100;

// True when the text of a settings file (size bytes) may go to the framework.
// A leading UTF-8 byte-order mark is skipped, as the framework skips it
// (though it counts in the first 8 KB). Then the text is empty or all blank
// (the framework then reads no values), or
//  - at most maxSettingsBytes, acceptable XML text within settingsLimits
//    (see isAcceptableXmlText), the root's start tag within the first
//    settingsRootWindowBytes of the file, the root named PROPERTIES (any
//    other root would be dropped by the framework and overwritten at the
//    next save);
//  - every value, as the framework loads it from its VALUE (the text of its
//    first child element, or else its "val"), harmless to the framework's
//    XML reader, which parses every value again at each save: a value with
//    no '<', or one whose first character is printable ASCII other than '<',
//    never gets past the reader's first step; any other value must itself
//    be acceptable XML text within settingsLimits and maxSettingsBytes, its
//    decoding cost drawn from the file's one budget;
//  - "audioSetup", which the standalone shell parses as XML at every start,
//    blank or acceptable XML text within settingsLimits, its channel masks
//    at most maxChannelMaskLength characters;
//  - "filterState", which the shell decodes into a block of the size written
//    before its '.' and restores, empty or 1 to 7 decimal digits, nothing
//    before them, then '.', the size at most maxStateBytes, and a block of
//    that size the processor would restore (or no block at all): a state it
//    refuses would be replaced by the default state at the next save;
//  - "romPath" and "lastStateFile", which become files, at most maxPathBytes.
// Names compare as the framework compares them (VALUE in any case, the
// attribute names exactly), the keys in any case. May throw std::bad_alloc.
bool isAcceptableSettingsText (const char* text, size_t size);

// A settings file opened after the check, and what the user must be told.
struct OpenedSettings
{
    // Never null. On the checked file; or, when a file was not read (refused
    // and not set aside, or not to be opened at all), on no file: it then
    // reads and writes nothing, and what the file holds is kept.
    std::unique_ptr<juce::PropertiesFile> file;
    // Both empty unless the file was refused or could not be read: then the
    // title and text of the warning that says what became of it.
    juce::String noticeTitle, noticeMessage;
};

inline constexpr const char* setAsideTitle = "Settings file set aside";
inline constexpr const char* notSetAsideTitle = "Settings file not read";

// Checks the settings file that options name before the framework reads it,
// then opens it. A missing file, a folder and an accepted file are opened as
// they are. A refused file, and anything at the path that is neither a
// regular file nor a folder (a FIFO or a device would block the read or never
// end), is renamed beside itself (see setAsideSuffix) without replacing
// anything. A file that is there but cannot be opened (its permissions, or a
// path that cannot be looked at) is left as it is and not written: the
// framework would start without it and write a fresh file over it at quit.
// Message thread.
OpenedSettings openCheckedSettings (const juce::PropertiesFile::Options& options);

// The standalone application's own settings ("audioSetup", "shouldMuteInput",
// "windowX", "windowY", "filterState", "lastStateFile"), where and how the
// framework's standalone shell keeps them.
juce::PropertiesFile::Options standaloneSettingsOptions();

} // namespace cxr
