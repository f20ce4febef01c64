// SPDX-License-Identifier: GPL-3.0-or-later
// CalyxorProcessor: the EPROM image (reading a file, identifying and booting
// it), the start-up search for an image, the settings file that remembers
// the last image chosen, and the notices for the user that opening it may leave.
#include "plugin/CalyxorProcessor.h"

#include "machine/Machine.h"
#include "plugin/SettingsGuard.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace
{
constexpr const char* referenceDigest = "61b385cab2e3268ea7bbe5ea695ac6f26da15e17caccc8b855da72dcc9387bc6";
constexpr const char* defaultRomName = "Calyxor.bin";
constexpr const char* romPathKey = "romPath";

juce::String wrongSizeMessage (juce::uint64 size)
{
    return "expected a 32 KB (27C256) image, got " + juce::String (size) + " bytes";
}
} // namespace

void CalyxorProcessor::identify (const std::vector<uint8_t>& image, juce::String& sha, juce::String& status)
{
    sha = juce::SHA256 (image.data(), image.size()).toHexString().toLowerCase();
    const auto h8 = sha.substring (0, 8);
    if (sha == referenceDigest)
        status = "EPROM 4FDB verified";
    else if (unit::imageHasHooks (image.data(), image.size()))
        status = "EPROM " + h8 + " (hooks match 4FDB)";
    else
        status = "EPROM " + h8 + " (unknown: front panel + MIDI only)";
}

void CalyxorProcessor::bootImage (std::vector<uint8_t> image, const uint8_t* novramBlock, int program,
                                  bool keepRunningNovram)
{
    juce::String sha, status;
    identify (image, sha, status);
    // The unit is built from the candidate first; only once it runs do the
    // image, its digest and the status line change.
    buildAndSwap (image, novramBlock, program, keepRunningNovram);
    rom = std::move (image);
    romSha = sha;
    romStatus = status;
}

bool CalyxorProcessor::loadRomData (const uint8_t* data, size_t size, juce::String& error)
{
    if (size != romSize || data == nullptr)
    {
        error = wrongSizeMessage (static_cast<juce::uint64> (size));
        return false;
    }
    std::vector<uint8_t> image (data, data + size);
    juce::String sha, status;
    identify (image, sha, status);
    rom = std::move (image);
    romSha = sha;
    romStatus = status;
    return true;
}

bool CalyxorProcessor::readImageFile (const juce::File& file, std::vector<uint8_t>& out, juce::String& error)
{
    const auto couldNotRead = [&]
    {
        error = "could not read " + file.getFullPathName();
        return false;
    };

    // Only a regular file is opened: a FIFO or a device would block or never
    // end, and its reported size means nothing.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return couldNotRead();
    std::error_code ec;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), ec);
    if (ec || status.type() != std::filesystem::file_type::regular)
        return couldNotRead();

    const auto size = file.getSize();
    if (size != static_cast<juce::int64> (romSize))
    {
        error = wrongSizeMessage (static_cast<juce::uint64> (std::max<juce::int64> (size, 0)));
        return false;
    }

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return couldNotRead();
    // One byte more than an image tells a file that grew since it was sized.
    out.assign (romSize + 1, 0);
    if (readUpTo (in, out.data(), out.size()) != romSize)
        return couldNotRead();
    out.resize (romSize);
    return true;
}

size_t CalyxorProcessor::readUpTo (juce::InputStream& in, uint8_t* dest, size_t count)
{
    // A read may legally return fewer bytes than asked for before the end.
    size_t got = 0;
    while (got < count)
    {
        const auto chunk = static_cast<int> (std::min<size_t> (count - got, 1 << 20));
        const int n = in.read (dest + got, chunk);
        if (n <= 0)
            break;
        got += static_cast<size_t> (n);
    }
    return got;
}

bool CalyxorProcessor::loadRomFile (const juce::File& file, juce::String& error)
{
    std::vector<uint8_t> image;
    if (! readImageFile (file, image, error))
        return false;

    NovramBlock copy;
    {
        const juce::SpinLock::ScopedLockType lock (novramLock);
        copy = novram;
    }
    bootImage (std::move (image), copy.data(), programRequestFromParameter(), true);

    // The image runs whatever happens here; a path that cannot be written is
    // reported, or the user finds the unit without its image at the next start.
    // A settings file that was not read at the start is open on no file and
    // writes nothing; the message still names the file the user has to mend.
    bool remembered = false;
    try
    {
        auto& props = getSettings();
        props.setValue (romPathKey, file.getFullPathName());
        remembered = props.saveIfNeeded();
    }
    catch (...)
    {
    }
    if (! remembered)
        error = "the EPROM is loaded, but its path could not be saved in "
                + settingsOptions().getDefaultFile().getFullPathName()
                + ", so it will not be loaded by itself at the next start";
    return true;
}

bool CalyxorProcessor::tryLoadRomFile (const juce::File& file, juce::String& error)
{
    try
    {
        return loadRomFile (file, error);
    }
    catch (...)
    {
        error = "error while reading " + file.getFileName() + "; EPROM unchanged";
        return false;
    }
}

juce::Array<juce::File> CalyxorProcessor::defaultRomCandidates()
{
    juce::Array<juce::File> candidates;

    const auto stored = getSettings().getValue (romPathKey);
    if (stored.isNotEmpty() && juce::File::isAbsolutePath (stored))
        candidates.add (juce::File (stored));

    const juce::File exe = executableLocator ? executableLocator()
                                             : juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    if (exe.getFullPathName().isEmpty())
        return candidates;
    candidates.add (exe.getSiblingFile (defaultRomName));

    for (auto dir = exe.getParentDirectory(); dir.getParentDirectory() != dir; dir = dir.getParentDirectory())
    {
        if (dir.getFileExtension().equalsIgnoreCase (".vst3"))
        {
            candidates.add (dir.getChildFile (defaultRomName));
            candidates.add (dir.getSiblingFile (defaultRomName));
            break;
        }
    }
    return candidates;
}

void CalyxorProcessor::loadDefaultRom()
{
    for (const auto& candidate : defaultRomCandidates())
    {
        std::vector<uint8_t> image;
        juce::String ignored;
        if (! readImageFile (candidate, image, ignored))
            continue;
        bootImage (std::move (image), nullptr, -1);
        return;
    }
}

juce::PropertiesFile::Options CalyxorProcessor::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Calyxor";
    options.filenameSuffix = ".settings";
    options.folderName = "Calyxor";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::PropertiesFile& CalyxorProcessor::getSettings()
{
    // The file is checked before the framework's reader sees it: the first
    // call comes from the constructor, and a file that crashed the reader
    // there would end every start until the user found and deleted it.
    if (settings == nullptr)
    {
        auto opened = cxr::openCheckedSettings (settingsOptions());
        settings = std::move (opened.file);
        if (opened.noticeTitle.isNotEmpty())
            postNotice (opened.noticeTitle, opened.noticeMessage);
    }
    return *settings;
}

void CalyxorProcessor::postNotice (const juce::String& title, const juce::String& message)
{
    pendingNotices.push_back ({ title, message });
}

std::vector<CalyxorProcessor::Notice> CalyxorProcessor::takeNotices()
{
    return std::exchange (pendingNotices, {});
}
