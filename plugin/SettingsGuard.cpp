// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/SettingsGuard.h"

#include "plugin/CalyxorProcessor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__linux__)
 #include <fcntl.h>
 #include <stdio.h>
#endif

namespace cxr
{
namespace
{
bool isBlank (int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isAllBlank (const char* text, size_t size) noexcept
{
    return std::all_of (text, text + size, [] (char c) { return isBlank (static_cast<unsigned char> (c)); });
}

// One decoding budget for the whole file and every value read from it again:
// the framework reads them all, at the start or at each save.
class ValueCheck
{
public:
    bool isAcceptable (const juce::String& name, const juce::String& value)
    {
        if (name.equalsIgnoreCase ("audioSetup"))
            return isBlankValue (value) || (isAcceptableXmlValue (value) && hasShortChannelMasks (value));
        if (! isInertToTheReader (value) && ! isAcceptableXmlValue (value))
            return false;
        if (name.equalsIgnoreCase ("filterState") && value.isNotEmpty())
            return isRestorableStateValue (value);
        if (name.equalsIgnoreCase ("romPath") || name.equalsIgnoreCase ("lastStateFile"))
            return value.getNumBytesAsUTF8() <= maxPathBytes;
        return true;
    }

    size_t decodingCost = 0;

private:
    bool isAcceptableXmlValue (const juce::String& value)
    {
        const size_t size = value.getNumBytesAsUTF8();
        return size <= maxSettingsBytes && isAcceptableXmlText (value.toRawUTF8(), size, settingsLimits, decodingCost);
    }

    // The framework's reader gives up on a text at once unless, past blanks
    // (in the reader's sense, which may take in non-ASCII spaces), comments,
    // processing instructions and a DTD, it finds a '<'.
    static bool isInertToTheReader (const juce::String& value)
    {
        const auto first = value[0];
        return (first > ' ' && first < 0x7F && first != '<') || ! value.containsChar ('<');
    }

    static bool isBlankValue (const juce::String& value)
    {
        const char* s = value.toRawUTF8();
        return isAllBlank (s, std::strlen (s));
    }

    // Only after the XML check: the reader is safe on the value.
    static bool hasShortChannelMasks (const juce::String& value)
    {
        const auto setup = juce::parseXML (value);
        if (setup == nullptr)
            return true;
        for (const char* mask : { "audioDeviceInChans", "audioDeviceOutChans" })
            if (setup->getStringAttribute (mask).getNumBytesAsUTF8() > maxChannelMaskLength)
                return false;
        return true;
    }

    // The shell hands whatever precedes the first '.' to a decimal reader
    // (which skips blanks, takes a sign and wraps silently), sizes a block by
    // it, decodes the rest into it and, unless it is empty, restores it.
    static bool isRestorableStateValue (const juce::String& value)
    {
        const char* s = value.toRawUTF8();
        size_t digits = 0, count = 0;
        for (; s[digits] >= '0' && s[digits] <= '9'; ++digits)
        {
            if (digits == 7)
                return false;
            count = count * 10 + static_cast<size_t> (s[digits] - '0');
        }
        if (digits == 0 || s[digits] != '.' || count > maxStateBytes)
            return false;
        juce::MemoryBlock state;
        if (! state.fromBase64Encoding (value))
            return false;
        return state.isEmpty() || CalyxorProcessor::readRestorableState (state.getData(), state.getSize()) != nullptr;
    }
};

// What juce::PropertiesFile::loadAsXml stores for a VALUE element.
juce::String loadedValue (const juce::XmlElement& element)
{
    if (auto* child = element.getFirstChildElement())
        return child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return element.getStringAttribute ("val");
}

std::filesystem::path toPath (const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path (file.getFullPathName().toStdString());
#endif
}

// What is at a settings file's path, and so what becomes of it.
struct Finding
{
    enum
    {
        leave,       // nothing there, a folder, or accepted
        refuse,      // to be set aside
        unreadable   // there, but not to be opened: neither read nor written
    } kind = leave;
    juce::String why;  // for unreadable, the system's reason
};

Finding examine (const juce::File& file)
{
    std::error_code error;
    const auto type = std::filesystem::status (toPath (file), error).type();
    if (type == std::filesystem::file_type::directory || type == std::filesystem::file_type::not_found)
        return {};
    if (error)
        return { Finding::unreadable, juce::String (error.message()) };
    if (type != std::filesystem::file_type::regular)
        return { Finding::refuse, {} };

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return { Finding::unreadable, in.getStatus().getErrorMessage() };
    // One byte more than the limit tells a file that is too long.
    std::vector<uint8_t> text (maxSettingsBytes + 1);
    const size_t got = CalyxorProcessor::readUpTo (in, text.data(), text.size());
    try
    {
        const auto* chars = reinterpret_cast<const char*> (text.data());
        return { isAcceptableSettingsText (chars, got) ? Finding::leave : Finding::refuse, {} };
    }
    catch (const std::bad_alloc&)
    {
        return { Finding::refuse, {} };
    }
}

enum class Move
{
    done,
    taken,
    failed
};

// Renames from to to, unless something (even a dangling link) is at to.
Move moveWithoutReplacing (const juce::File& from, const juce::File& to, std::error_code& error)
{
    const auto source = toPath (from), target = toPath (to);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Move::done;
    if (errno == EEXIST)
        return Move::taken;
    // Without support in the kernel or the file system, the plain rename below.
    if (errno != EINVAL && errno != ENOSYS)
    {
        error.assign (errno, std::generic_category());
        return Move::failed;
    }
#endif
    const auto there = std::filesystem::symlink_status (target, error).type();
    if (there != std::filesystem::file_type::not_found)
        return error && there == std::filesystem::file_type::none ? Move::failed : Move::taken;
    error.clear();
    std::filesystem::rename (source, target, error);
    return error ? Move::failed : Move::done;
}

// Moves file to the first free name beside it; aside is then where it went,
// or else why is why it could not be moved.
bool setAside (const juce::File& file, juce::File& aside, juce::String& why)
{
    for (int n = 1; n <= maxSetAsideNames; ++n)
    {
        auto name = file.getFileName() + setAsideSuffix;
        if (n > 1)
            name << "." << n;
        aside = file.getSiblingFile (name);
        std::error_code error;
        switch (moveWithoutReplacing (file, aside, error))
        {
            case Move::done:
                return true;
            case Move::taken:
                continue;
            case Move::failed:
                why = juce::String (error.message());
                return false;
        }
    }
    why = "every name from " + file.getFileName() + setAsideSuffix + " to " + file.getFileName() + setAsideSuffix
          + "." + juce::String (maxSetAsideNames) + " is taken";
    return false;
}
} // namespace

bool isAcceptableSettingsText (const char* text, size_t size)
{
    if (text == nullptr)
        return size == 0;
    // The framework skips the mark, but it is among the bytes it reads to
    // find the root's name.
    const size_t fileSize = size;
    auto limits = settingsLimits;
    limits.maxRootStartTagEnd = settingsRootWindowBytes;
    if (size >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        size -= 3;
        limits.maxRootStartTagEnd -= 3;
    }
    if (isAllBlank (text, size))
        return true;
    if (fileSize > maxSettingsBytes)
        return false;
    ValueCheck values;
    if (! isAcceptableXmlText (text, size, limits, values.decodingCost))
        return false;

    // The guard passed: the framework's reader is safe on this text.
    const auto root = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (size)));
    if (root == nullptr || ! root->hasTagName ("PROPERTIES"))
        return false;
    for (auto* element : root->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = element->getStringAttribute ("name");
        if (name.isNotEmpty() && ! values.isAcceptable (name, loadedValue (*element)))
            return false;
    }
    return true;
}

namespace
{
// Opened on no file: nothing is read, and nothing is written in the file's place.
OpenedSettings openedOnNothing (const juce::PropertiesFile::Options& options, const juce::String& message)
{
    auto nowhere = options;
    nowhere.doNotSave = true;
    OpenedSettings result;
    result.file = std::make_unique<juce::PropertiesFile> (juce::File(), nowhere);
    result.noticeTitle = notSetAsideTitle;
    result.noticeMessage = message;
    return result;
}
} // namespace

OpenedSettings openCheckedSettings (const juce::PropertiesFile::Options& options)
{
    const auto file = options.getDefaultFile();
    const auto finding = file == juce::File() ? Finding() : examine (file);
    const auto path = file.getFullPathName();
    if (finding.kind == Finding::unreadable)
        return openedOnNothing (options, "The settings file " + path + " could not be opened (" + finding.why
                                             + "), so Calyxor started without it. It is left as it is, and"
                                               " settings will not be saved until it can be read.");

    OpenedSettings result;
    if (finding.kind == Finding::leave)
    {
        result.file = std::make_unique<juce::PropertiesFile> (file, options);
        return result;
    }

    juce::File aside;
    juce::String why;
    if (! setAside (file, aside, why))
        return openedOnNothing (options, "The settings file " + path
                                             + " could not be read safely, so Calyxor started without it, and it"
                                               " could not be moved aside ("
                                             + why + "). These settings will not be saved until that file is moved"
                                                     " or deleted.");

    result.file = std::make_unique<juce::PropertiesFile> (file, options);
    result.noticeTitle = setAsideTitle;
    result.noticeMessage = "The settings file " + path
                           + " could not be read safely, so Calyxor started without it. It was moved to "
                           + aside.getFullPathName() + ", unchanged.";
    return result;
}

juce::PropertiesFile::Options standaloneSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Calyxor";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    return options;
}

} // namespace cxr
