// SPDX-License-Identifier: GPL-3.0-or-later
// The settings files' check at start: a file that the framework's reader, its
// next save or the standalone shell would crash or hang on is set aside with
// its bytes intact and the user is told; a file the framework wrote is read
// as it always was.
#include "ProcessorFixture.h"

#include "plugin/SettingsGuard.h"
#include "tests/support/ShellSettings.h"
#include "tests/support/StateBlocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace testutil;

namespace
{
juce::File processorFile() { return CalyxorProcessor::settingsOptions().getDefaultFile(); }
juce::File shellFile() { return cxr::standaloneSettingsOptions().getDefaultFile(); }

juce::File setAsideFile (const juce::File& file, const juce::String& number = {})
{
    return file.getSiblingFile (file.getFileName() + ".unreadable" + number);
}

cxr::OpenedSettings openShellSettings() { return cxr::openCheckedSettings (cxr::standaloneSettingsOptions()); }

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    std::ofstream out (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE (out.good());
}

std::string readBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    EXPECT_TRUE (in.good()) << file.getFullPathName();
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::filesystem::path pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// A processor whose start-up search finds no image but the one its settings name.
std::unique_ptr<CalyxorProcessor> startProcessor()
{
    const auto folder = scratchRoot().getNonexistentChildFile ("exe", "", false);
    return std::make_unique<CalyxorProcessor> ([folder] { return folder.getChildFile ("Calyxor"); });
}

void expectSetAsideNotice (const juce::String& title, const juce::String& message, const juce::File& original,
                           const juce::File& aside)
{
    EXPECT_EQ (title, "Settings file set aside");
    EXPECT_TRUE (message.contains (aside.getFullPathName())) << message;
    EXPECT_TRUE (message.replace (aside.getFullPathName(), "").contains (original.getFullPathName())) << message;
}

// What the standalone shell does with its settings from start to quit.
void useAsTheShellDoes (juce::PropertiesFile& props, CalyxorProcessor& p)
{
    useAtStartAsTheShellDoes (props, p);
    quitAsTheShellDoes (props, p);
}

struct Hostile
{
    const char* what;
    std::string bytes;
};

std::string valueElement (const std::string& name, const std::string& val)
{
    return "<VALUE name=\"" + name + "\" val=\"" + val + "\"/>";
}

// A state block as the shell keeps it in "filterState".
std::string stateText (const juce::MemoryBlock& state) { return state.toBase64Encoding().toStdString(); }

// Each ends a start of the framework's reader or of the shell (a crash, a
// reader that never returns, an allocation of SIZE_MAX or of 2 GB), stalls
// it for a minute (a path the framework cleans up in quadratic time, just
// under 1 MB), or loses what the user had (a saved state the processor
// refuses, which the shell would replace with the default state at quit).
// The states come with a "romPath" to a working image, which is read only
// from a file that is read.
std::vector<Hostile> hostileFiles()
{
    const std::string romPath = valueElement ("romPath", exerciser().getFullPathName().toStdString());
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    const std::string stalling = "/" + testutil::repeated ("./", 524200) + "x.bin";
    const auto refusedState = testutil::container ("<!DOCTYPE PARAMS><PARAMS stateVersion=\"1\"/>");
    return {
        { "100,000 open elements", deep },
        { "a processing instruction before text", "<PROPERTIES><?x?>1</PROPERTIES>" },
        { "a state of SIZE_MAX bytes",
          "<PROPERTIES>" + romPath + "<VALUE name=\"filterState\" val=\"-1.AAAA\"/></PROPERTIES>" },
        { "a state of 2 GB",
          "<PROPERTIES>" + romPath + "<VALUE name=\"filterState\" val=\"2000000000.\"/></PROPERTIES>" },
        { "an image path that stalls every start",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  " + valueElement ("romPath", stalling)
              + "\n</PROPERTIES>\n" },
        { "a state file path that stalls the menu",
          "<PROPERTIES>" + valueElement ("lastStateFile", stalling) + "</PROPERTIES>" },
        { "a saved state the processor refuses",
          "<PROPERTIES>" + romPath + valueElement ("filterState", stateText (refusedState)) + "</PROPERTIES>" },
    };
}

TEST (Settings, AProcessorStartsWithoutAFileItWouldDieOn)
{
    makePrivateHome();
    juce::MemoryBlock plainState;
    startProcessor()->getStateInformation (plainState);

    for (const auto& c : hostileFiles())
    {
        SCOPED_TRACE (c.what);
        makePrivateHome();
        writeBytes (processorFile(), c.bytes);
        auto p = startProcessor();

        const auto aside = setAsideFile (processorFile());
        EXPECT_FALSE (processorFile().exists());
        EXPECT_EQ (readBytes (aside), c.bytes);
        const auto notices = p->takeNotices();
        ASSERT_EQ (notices.size(), 1u);
        expectSetAsideNotice (notices[0].title, notices[0].message, processorFile(), aside);
        EXPECT_TRUE (p->takeNotices().empty());

        // As without the file: no values, no image, the default state.
        EXPECT_EQ (p->getSettings().getAllProperties().size(), 0);
        EXPECT_TRUE (p->rom.empty());
        juce::MemoryBlock state;
        p->getStateInformation (state);
        EXPECT_EQ (state, plainState);

        // The next image chosen is remembered in a new file; the old one stays.
        juce::String error;
        ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error;
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_TRUE (processorFile().existsAsFile());
        EXPECT_EQ (readBytes (aside), c.bytes);
    }
}

TEST (Settings, TheShellOpensWithoutAFileItWouldDieOn)
{
    for (const auto& c : hostileFiles())
    {
        SCOPED_TRACE (c.what);
        makePrivateHome();
        writeBytes (shellFile(), c.bytes);
        auto opened = openShellSettings();

        const auto aside = setAsideFile (shellFile());
        EXPECT_FALSE (shellFile().exists());
        EXPECT_EQ (readBytes (aside), c.bytes);
        expectSetAsideNotice (opened.noticeTitle, opened.noticeMessage, shellFile(), aside);
        ASSERT_NE (opened.file, nullptr);
        EXPECT_EQ (opened.file->getFile(), shellFile());
        EXPECT_EQ (opened.file->getAllProperties().size(), 0);

        auto p = startProcessor();
        useAsTheShellDoes (*opened.file, *p);
        EXPECT_TRUE (p->takeNotices().empty());
        EXPECT_TRUE (shellFile().existsAsFile()) << "the shell's next save goes where it always went";
        EXPECT_EQ (readBytes (aside), c.bytes);
    }
}

TEST (Settings, ShapesTheFrameworkOrTheShellWouldMishandle)
{
    // As the framework writes them.
    const auto file = [] (const std::string& values)
    { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + values + "</PROPERTIES>\n"; };
    const auto value = [] (const std::string& name, const std::string& val)
    { return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n"; };
    const auto state = [&] (const std::string& val) { return file (value ("filterState", val)); };
    const auto audioSetup = [&] (const std::string& attributes)
    { return file ("  <VALUE name=\"audioSetup\">\n    <DEVICESETUP " + attributes + "/>\n  </VALUE>\n"); };
    const std::string bom = "\xef\xbb\xbf";
    using testutil::repeated;

    // The processor's own state, and the same padded to the largest size the
    // shell may declare: the container ends at its zero byte.
    makePrivateHome();
    juce::MemoryBlock ownState;
    startProcessor()->getStateInformation (ownState);
    auto largest = ownState;
    largest.setSize (cxr::maxStateBytes, true);

    // At the path limit, with a "." segment for every two bytes.
    const std::string longestPath = "/" + repeated ("./", (cxr::maxPathBytes - 6) / 2) + "x.bin";
    ASSERT_EQ (longestPath.size(), cxr::maxPathBytes);
    const std::string longestMask = "1" + std::string (cxr::maxChannelMaskLength - 1, '0');

    // An attribute of raw non-ASCII text costs the reader nothing here; the
    // framework hands the shell the element written out again, with a
    // reference for every character, and the shell's reader then takes
    // seconds over it.
    std::string manyAccents;
    for (int i = 0; i < 100000; ++i)
        manyAccents += "\xc3\xa9";
    const std::string longComment (9000, 'x');

    const struct
    {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        { "empty", "", true },
        { "blank", " \n\t\r\n", true },
        { "another root: the framework would drop it and write over it",
          "<SETTINGS><VALUE name=\"a\" val=\"1\"/></SETTINGS>", false },
        { "the framework's binary form", std::string ("PROP\x01\x00\x00\x00\x07romPath\x00", 16), false },
        { "its compressed binary form", std::string ("CPRP\x1f\x8b\x08\x00", 8), false },
        { "more than 1 MB", file (std::string (cxr::maxSettingsBytes, ' ')), false },
        { "the root's start tag past the first 8 KB", "<!--" + longComment + "-->\n<PROPERTIES/>", false },
        { "a comment of less than 8 KB before the root",
          "<!--" + longComment.substr (0, 8000) + "-->\n<PROPERTIES/>", true },
        { "VALUE in lower case, which the framework reads all the same",
          "<PROPERTIES><value name=\"filterState\" val=\"-1.\"/></PROPERTIES>", false },
        // Every value goes through the reader again at the next save.
        { "a value that hangs the next save", file (value ("lastStateFile", "&lt;a&gt;&lt;?x?&gt;1&lt;/a&gt;")), false },
        { "the same after a blank", file (value ("windowX", " &lt;a&gt;&lt;?x?&gt;1&lt;/a&gt;")), false },
        { "the same after a non-ASCII space", file (value ("windowX", "&#x3000;&lt;a&gt;&lt;?x?&gt;1&lt;/a&gt;")), false },
        { "a value that is harmless XML", file (value ("x", "&lt;x a=&quot;1&quot;/&gt;")), true },
        { "a path with a '<' in it", file (value ("romPath", "/home/u/a&lt;b/c.bin")), true },
        { "an audio setup that hangs the shell's reader",
          file (value ("audioSetup", "&lt;DEVICESETUP&gt;&lt;?x?&gt;1&lt;/DEVICESETUP&gt;")), false },
        { "an audio setup that reads back with 100,000 references",
          file ("  <VALUE name=\"audioSetup\">\n    <DEVICESETUP audioOutputDeviceName=\"" + manyAccents + "\"/>\n  </VALUE>\n"),
          false },
        { "an empty audio setup", file (value ("audioSetup", "")), true },
        // The state's declared size, read before its '.', then the state.
        { "a state of no bytes", state ("0."), true },
        { "the processor's own state", state (stateText (ownState)), true },
        { "a state of the largest size", state (stateText (largest)), true },
        { "a block that is no state", state ("12.&lt;&amp;&gt; &#233;"), false },
        { "a state the guard refuses",
          state (stateText (testutil::container ("<!DOCTYPE PARAMS><PARAMS stateVersion=\"1\"/>"))), false },
        { "a state of another root", state (stateText (testutil::container ("<STATE stateVersion=\"1\"/>"))), false },
        { "no state", state (""), true },
        { "one byte more", state ("65537."), false },
        { "a sign", state ("+1.AAAA"), false },
        { "a blank before", state (" 1.AAAA"), false },
        { "a blank after", state ("1 .AAAA"), false },
        { "eight digits", state ("00000001.AAAA"), false },
        { "no digits", state (".AAAA"), false },
        { "no '.'", state ("1"), false },
        { "a hexadecimal size", state ("0x10.AAAA"), false },
        // Values that become files: the framework's clean-up of their "."
        // segments is quadratic.
        { "an image path at the path limit", file (value ("romPath", longestPath)), true },
        { "one byte longer", file (value ("romPath", longestPath + "n")), false },
        { "a state file path at the path limit", file (value ("lastStateFile", longestPath)), true },
        { "one byte longer", file (value ("lastStateFile", longestPath + "n")), false },
        // Channel masks, which the framework reads in quadratic time.
        { "an audio setup whose start tag is longer than 8 KB: a value is read whole",
          audioSetup ("audioOutputDeviceName=\"" + std::string (9000, 'x') + "\""), true },
        { "channel masks at their limit",
          audioSetup ("audioDeviceInChans=\"" + longestMask + "\" audioDeviceOutChans=\"" + longestMask + "\""), true },
        { "an input mask one digit longer", audioSetup ("audioDeviceInChans=\"" + longestMask + "0\""), false },
        { "an output mask one digit longer", audioSetup ("audioDeviceOutChans=\"" + longestMask + "0\""), false },
        // A reference for every non-ASCII character, as the framework writes
        // them; the reader's cost grows with their number and with the value
        // decoded before each.
        { "references to what the framework's strings hold: a surrogate, U+3FFFFF",
          file (value ("lastStateFile", "/&#55296;/&#xDFFF;/&#4194303;")), true },
        { "beyond it", file (value ("lastStateFile", "/&#4194304;")), false },
        { "387 Cyrillic characters in a path",
          file (value ("romPath", "/media/" + repeated ("&#1076;", 387) + ".bin")), true },
        { "1,000 characters outside the BMP in both paths",
          file (value ("romPath", "/" + repeated ("&#119070;", 1000)) + value ("lastStateFile", "/" + repeated ("&#119070;", 1000))),
          true },
        { "8,000 references in one value", file (value ("x", repeated ("&#1076;", 8000))), true },
        { "8,000 in each of two values: the file has one budget",
          file (value ("x", repeated ("&#1076;", 8000)) + value ("y", repeated ("&#1076;", 8000))), false },
        { "40,000 references in one value", file (value ("x", repeated ("&#1076;", 40000))), false },
        // The framework skips a UTF-8 byte-order mark, but reads it among the
        // first 8 KB, where the root's start tag has to end.
        { "a byte-order mark", bom + file (value ("romPath", "/x.bin")), true },
        { "a byte-order mark and blanks", bom + " \n", true },
        { "a byte-order mark alone", bom, true },
        { "a byte-order mark before a file that hangs the reader", bom + "<PROPERTIES><?x?>1</PROPERTIES>", false },
        { "two byte-order marks", bom + bom + file (value ("romPath", "/x.bin")), false },
        { "the root's start tag ending with the 8 KB after a mark",
          bom + "<!--" + std::string (8168, 'x') + "-->\n<PROPERTIES/>", true },
        { "one byte later", bom + "<!--" + std::string (8169, 'x') + "-->\n<PROPERTIES/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (cxr::isAcceptableSettingsText (c.text.data(), c.text.size()), c.accepted);
    }
}

TEST (Settings, PathsThatAreNoRegularFile)
{
    // A FIFO would block the framework's read for ever: it is moved aside unread.
    makePrivateHome();
    ASSERT_TRUE (shellFile().getParentDirectory().createDirectory());
    ASSERT_EQ (::mkfifo (shellFile().getFullPathName().toRawUTF8(), 0600), 0);
    auto opened = openShellSettings();
    expectSetAsideNotice (opened.noticeTitle, opened.noticeMessage, shellFile(), setAsideFile (shellFile()));
    EXPECT_TRUE (std::filesystem::is_fifo (pathOf (setAsideFile (shellFile()))));
    EXPECT_FALSE (shellFile().exists());

    // Through a link: the link moves, what it points to stays.
    const auto home = makePrivateHome();
    const auto fifo = home.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (shellFile().getParentDirectory().createDirectory());
    std::filesystem::create_symlink (pathOf (fifo), pathOf (shellFile()));
    opened = openShellSettings();
    EXPECT_EQ (opened.noticeTitle, "Settings file set aside");
    EXPECT_TRUE (std::filesystem::is_symlink (pathOf (setAsideFile (shellFile()))));
    EXPECT_TRUE (std::filesystem::is_fifo (pathOf (fifo)));

    // A folder, or a link to nothing: the framework reads nothing there.
    makePrivateHome();
    ASSERT_TRUE (shellFile().createDirectory());
    opened = openShellSettings();
    EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
    EXPECT_TRUE (shellFile().isDirectory());
    makePrivateHome();
    ASSERT_TRUE (shellFile().getParentDirectory().createDirectory());
    std::filesystem::create_symlink ("/nonexistent/Calyxor.settings", pathOf (shellFile()));
    opened = openShellSettings();
    EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
    EXPECT_TRUE (std::filesystem::is_symlink (pathOf (shellFile())));
}

// While it lives, file access is checked as for nobody (as root every file is
// readable; an unprivileged run stays itself).
class AsNobody
{
public:
    AsNobody() { active = ::geteuid() == 0 && ::seteuid (65534) == 0; }
    ~AsNobody()
    {
        if (active)
            EXPECT_EQ (::seteuid (0), 0);
    }
    AsNobody (const AsNobody&) = delete;
    AsNobody& operator= (const AsNobody&) = delete;

private:
    bool active = false;
};

TEST (Settings, AFileThatCannotBeOpenedIsNeitherReadNorWritten)
{
    // The framework would start without it and write a fresh file over it at
    // quit. A working image nobody may read, and a file that names it.
    const auto image = scratchRoot().getChildFile ("readable.bin");
    ASSERT_TRUE (image.existsAsFile() || exerciser().copyFileTo (image));
    const std::string held = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  "
                             + valueElement ("romPath", image.getFullPathName().toStdString()) + "\n  "
                             + valueElement ("windowX", "7") + "\n</PROPERTIES>\n";

    enum Lock
    {
        mode000,
        anotherUsers600,
        folderClosed  // the folder cannot be looked into: not even the file's type is known
    };
    const struct
    {
        const char* what;
        bool processors;  // else the shell's
        Lock lock;
    } cases[] = {
        { "the processor's, mode 000", true, mode000 },
        { "the processor's, another user's with mode 600", true, anotherUsers600 },
        { "the processor's, in a folder of mode 000", true, folderClosed },
        { "the shell's, mode 000", false, mode000 },
        { "the shell's, another user's with mode 600", false, anotherUsers600 },
        { "the shell's, in a folder of mode 000", false, folderClosed },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.lock == anotherUsers600 && ::geteuid() != 0)
            continue;  // only root can give a file away
        makePrivateHome();
        const auto settings = c.processors ? processorFile() : shellFile();
        const auto path = settings.getFullPathName();
        const auto folder = settings.getParentDirectory().getFullPathName();
        writeBytes (settings, held);
        if (c.lock == anotherUsers600)
            ASSERT_EQ (::chown (path.toRawUTF8(), 12345, 12345), 0);
        ASSERT_EQ (::chmod (path.toRawUTF8(), c.lock == anotherUsers600 ? 0600 : 0), 0);
        if (c.lock == folderClosed)
            ASSERT_EQ (::chmod (folder.toRawUTF8(), 0), 0);

        {
            AsNobody nobody;
            ASSERT_FALSE (std::ifstream (path.toStdString()).is_open());
            juce::String title, message;
            std::unique_ptr<juce::PropertiesFile> shellSettings;
            auto p = startProcessor();
            if (c.processors)
            {
                auto notices = p->takeNotices();
                ASSERT_EQ (notices.size(), 1u);
                title = notices[0].title;
                message = notices[0].message;
                EXPECT_EQ (p->getSettings().getAllProperties().size(), 0);
                EXPECT_TRUE (p->rom.empty()) << "the image it names was found";

                // Loaded all the same; the warning names the file to mend.
                juce::String error;
                ASSERT_TRUE (p->tryLoadRomFile (image, error)) << error;
                EXPECT_TRUE (error.contains ("could not be saved in " + path + ",")) << error;
            }
            else
            {
                auto opened = openShellSettings();
                title = opened.noticeTitle;
                message = opened.noticeMessage;
                EXPECT_EQ (opened.file->getAllProperties().size(), 0);
                useAsTheShellDoes (*opened.file, *p);
                shellSettings = std::move (opened.file);
            }
            EXPECT_EQ (title, "Settings file not read");
            EXPECT_TRUE (message.contains (path)) << message;
            p.reset();
            shellSettings.reset();  // closing writes what is pending
        }

        ::chmod (folder.toRawUTF8(), 0755);
        ::chmod (path.toRawUTF8(), 0600);
        EXPECT_EQ (readBytes (settings), held);
        EXPECT_FALSE (setAsideFile (settings).exists());
    }
}

TEST (Settings, TheNextFreeNameAndNoneLeft)
{
    const std::string bad = "<PROPERTIES><?x?>1</PROPERTIES>";
    makePrivateHome();
    writeBytes (setAsideFile (processorFile()), "an earlier one");
    writeBytes (processorFile(), bad);
    auto p = startProcessor();
    auto notices = p->takeNotices();
    ASSERT_EQ (notices.size(), 1u);
    expectSetAsideNotice (notices[0].title, notices[0].message, processorFile(), setAsideFile (processorFile(), ".2"));
    EXPECT_EQ (readBytes (setAsideFile (processorFile(), ".2")), bad);
    EXPECT_EQ (readBytes (setAsideFile (processorFile())), "an earlier one");

    // Every name taken: the file stays, unread, and nothing is written over it.
    for (int n = 3; n <= cxr::maxSetAsideNames; ++n)
        writeBytes (setAsideFile (processorFile(), "." + juce::String (n)), "an earlier one");
    writeBytes (processorFile(), bad);
    p = startProcessor();
    notices = p->takeNotices();
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].title, "Settings file not read");
    EXPECT_TRUE (notices[0].message.contains (processorFile().getFullPathName())) << notices[0].message;
    EXPECT_TRUE (notices[0].message.contains ("could not be moved aside")) << notices[0].message;
    EXPECT_EQ (p->getSettings().getAllProperties().size(), 0);
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error)) << error;
    EXPECT_TRUE (error.contains ("could not be saved in " + processorFile().getFullPathName() + ","))
        << error;
    EXPECT_EQ (readBytes (processorFile()), bad);
}

TEST (Settings, FilesTheFrameworkWroteAreReadAsBefore)
{
    makePrivateHome();
    juce::MemoryBlock state;
    {
        auto p = startProcessor();
        setParameter (*p, cxr::mixParamId, 20.0f);
        p->getStateInformation (state);
    }
    const auto setup = typicalAudioSetup();
    const auto oddPath = awkwardStatePath();
    {
        juce::PropertiesFile written (cxr::standaloneSettingsOptions());
        ASSERT_TRUE (writeShellSettings (written, setup, state));
    }
    const auto shellBytes = readBytes (shellFile());

    auto opened = openShellSettings();
    EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
    EXPECT_EQ (readBytes (shellFile()), shellBytes);
    auto& props = *opened.file;
    const auto readSetup = props.getXmlValue ("audioSetup");
    ASSERT_NE (readSetup, nullptr);
    EXPECT_TRUE (readSetup->isEquivalentTo (&setup, false)) << readSetup->toString();
    EXPECT_EQ (props.getValue ("lastStateFile"), oddPath);
    EXPECT_EQ (props.getIntValue ("windowX"), -40);
    EXPECT_FALSE (props.getBoolValue ("shouldMuteInput", true));
    juce::MemoryBlock data;
    ASSERT_TRUE (data.fromBase64Encoding (props.getValue ("filterState")));
    EXPECT_EQ (data, state);
    auto p = startProcessor();
    p->setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    EXPECT_FLOAT_EQ (plainValue (*p, cxr::mixParamId), 20.0f);

    // The processor's, naming an image in a folder with such a name.
    const auto folder = scratchRoot().getChildFile (juce::CharPointer_UTF8 ("Ünïcødé ROMs 音 <&>"));
    ASSERT_TRUE (folder.createDirectory());
    const auto image = folder.getChildFile ("unit.bin");
    ASSERT_TRUE (exerciser().copyFileTo (image));
    {
        juce::PropertiesFile written (CalyxorProcessor::settingsOptions());
        written.setValue ("romPath", image.getFullPathName());
        ASSERT_TRUE (written.saveIfNeeded());
    }
    const auto processorBytes = readBytes (processorFile());
    auto q = startProcessor();
    EXPECT_TRUE (q->takeNotices().empty());
    EXPECT_EQ (q->rom.size(), CalyxorProcessor::romSize);
    EXPECT_EQ (readBytes (processorFile()), processorBytes);

    // Both with a byte-order mark in front, which the framework skips.
    const std::string bom = "\xef\xbb\xbf";
    writeBytes (processorFile(), bom + processorBytes);
    q = startProcessor();
    EXPECT_TRUE (q->takeNotices().empty());
    EXPECT_EQ (q->rom.size(), CalyxorProcessor::romSize);
    writeBytes (shellFile(), bom + shellBytes);
    opened = openShellSettings();
    EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
    EXPECT_EQ (opened.file->getValue ("lastStateFile"), oddPath);
    EXPECT_EQ (opened.file->getValue ("filterState"), state.toBase64Encoding());

    // Empty and blank files: the framework reads no values from them.
    for (const std::string blank : { "", " \n\t\r\n" })
    {
        writeBytes (shellFile(), blank);
        opened = openShellSettings();
        EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
        EXPECT_EQ (opened.file->getAllProperties().size(), 0);
        EXPECT_EQ (readBytes (shellFile()), blank);
    }
}

// A folder of its own for paths near the platform's limit: the scratch
// folder's own name would take too much of it.
class ShortRoot
{
public:
    ShortRoot()
    {
        char name[] = "/tmp/cxr-XXXXXX";
        if (::mkdtemp (name) != nullptr)
            folder = juce::File (name);
    }
    ~ShortRoot() { folder.deleteRecursively(); }
    ShortRoot (const ShortRoot&) = delete;
    ShortRoot& operator= (const ShortRoot&) = delete;

    juce::File folder;
};

// Folders holding count copies of character, as many to a folder as a name
// of 255 bytes takes.
juce::File deepFolder (const juce::File& root, const char* character, int count)
{
    const juce::String one = juce::CharPointer_UTF8 (character);
    const int perName = 255 / static_cast<int> (std::strlen (character));
    auto folder = root;
    for (int done = 0; done < count; done += perName)
        folder = folder.getChildFile (juce::String::repeatedString (one, std::min (perName, count - done)));
    return folder;
}

TEST (Settings, TheApplicationsOwnLongPathsAreReadBack)
{
    // Images loaded from folders whose paths hold 1,000 non-ASCII characters,
    // each written with a reference of its own, or whose names are not UTF-8
    // (bytes of a surrogate, as names carried over from Windows can hold;
    // lead bytes past U+10FFFF: the framework holds them as surrogates and
    // code points up to 0x3FFFFF, writes those as references and reads them
    // back to the same bytes): found again at the next start, with no
    // notice; the shell's last state file in such a folder, and a MIDI input
    // of such a name, read back whole.
    ShortRoot root;
    ASSERT_TRUE (root.folder.isDirectory());
    juce::Array<juce::File> folders;
    for (const char* character : { "\xd0\xb4", "\xe9\x9f\xb3", "\xf0\x9d\x84\x9e" })
        folders.add (deepFolder (root.folder, character, 1000));
    for (const char* name : { "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff\xbf\xbf\xbf" })
        folders.add (root.folder.getChildFile (juce::String::fromUTF8 (name)));

    for (const auto& folder : folders)
    {
        SCOPED_TRACE (folder.getFileName().toStdString());
        ASSERT_TRUE (folder.createDirectory());
        const auto image = folder.getChildFile ("u.bin");
        ASSERT_TRUE (exerciser().copyFileTo (image));
        ASSERT_LT (image.getFullPathName().getNumBytesAsUTF8(), cxr::maxPathBytes);

        makePrivateHome();
        {
            auto p = startProcessor();
            juce::String error;
            ASSERT_TRUE (p->tryLoadRomFile (image, error)) << error;
            EXPECT_TRUE (error.isEmpty()) << error;
        }
        auto q = startProcessor();
        EXPECT_TRUE (q->takeNotices().empty());
        EXPECT_EQ (q->getSettings().getValue ("romPath"), image.getFullPathName());
        EXPECT_EQ (q->rom.size(), CalyxorProcessor::romSize);

        const auto stateFile = folder.getChildFile ("s.xml").getFullPathName();
        auto setup = typicalAudioSetup();
        setup.getChildByName ("MIDIINPUT")->setAttribute ("name", folder.getFileName());
        {
            juce::PropertiesFile written (cxr::standaloneSettingsOptions());
            written.setValue ("audioSetup", &setup);
            written.setValue ("lastStateFile", stateFile);
            ASSERT_TRUE (written.saveIfNeeded());
        }
        auto opened = openShellSettings();
        EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
        EXPECT_EQ (opened.file->getValue ("lastStateFile"), stateFile);
        const auto readSetup = opened.file->getXmlValue ("audioSetup");
        ASSERT_NE (readSetup, nullptr);
        EXPECT_TRUE (readSetup->isEquivalentTo (&setup, false));
    }

    // The paths that cost the reader most, at the limit and all references:
    // each character written as "&quot;". Both in one file with everything
    // else the shell keeps, as on Windows, where both share a file.
    makePrivateHome();
    const auto worstPath = "/" + juce::String::repeatedString ("\"", static_cast<int> (cxr::maxPathBytes) - 1);
    juce::MemoryBlock state;
    startProcessor()->getStateInformation (state);
    {
        juce::PropertiesFile written (cxr::standaloneSettingsOptions());
        ASSERT_TRUE (writeShellSettings (written, typicalAudioSetup(), state));
        written.setValue ("lastStateFile", worstPath);
        written.setValue ("romPath", worstPath);
        ASSERT_TRUE (written.saveIfNeeded());
    }
    ASSERT_TRUE (readBytes (shellFile()).find (testutil::repeated ("&quot;", 4095)) != std::string::npos);
    auto opened = openShellSettings();
    EXPECT_TRUE (opened.noticeTitle.isEmpty()) << opened.noticeMessage;
    EXPECT_EQ (opened.file->getValue ("lastStateFile"), worstPath);
    EXPECT_EQ (opened.file->getValue ("romPath"), worstPath);
    EXPECT_EQ (opened.file->getValue ("filterState"), state.toBase64Encoding());
}
} // namespace
