// SPDX-License-Identifier: GPL-3.0-or-later
// The settings files' check at start: a file that the framework's reader, its
// next save or the standalone shell would crash or hang on is set aside with
// its bytes intact and the user is told; a file the framework wrote is read
// as it always was.
#include "ProcessorFixture.h"

#include "plugin/SettingsGuard.h"
#include "tests/support/ShellSettings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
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
    auto setup = props.getXmlValue ("audioSetup");
    juce::ignoreUnused (setup, props.getBoolValue ("shouldMuteInput", true), props.getIntValue ("windowX", -100),
                        props.getIntValue ("windowY", -100));
    juce::MemoryBlock data;
    if (data.fromBase64Encoding (props.getValue ("filterState")) && data.getSize() > 0)
        p.setStateInformation (data.getData(), static_cast<int> (data.getSize()));

    props.setValue ("windowX", 12);
    props.setValue ("windowY", 34);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    props.setValue ("filterState", state.toBase64Encoding());
    props.saveIfNeeded();  // parses every value again
}

struct Hostile
{
    const char* what;
    std::string bytes;
};

// Each ends a start of the framework's reader or of the shell: a crash, a
// reader that never returns, an allocation of SIZE_MAX or of 2 GB. The two
// states come with a "romPath" to a working image, which is read only from
// a file that is read.
std::vector<Hostile> hostileFiles()
{
    const std::string romPath = "<VALUE name=\"romPath\" val=\"" + exerciser().getFullPathName().toStdString() + "\"/>";
    std::string deep = "<PROPERTIES>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    return {
        { "100,000 open elements", deep },
        { "a processing instruction before text", "<PROPERTIES><?x?>1</PROPERTIES>" },
        { "a state of SIZE_MAX bytes",
          "<PROPERTIES>" + romPath + "<VALUE name=\"filterState\" val=\"-1.AAAA\"/></PROPERTIES>" },
        { "a state of 2 GB",
          "<PROPERTIES>" + romPath + "<VALUE name=\"filterState\" val=\"2000000000.\"/></PROPERTIES>" },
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
        // The state's declared size, read before its '.'.
        { "a state of no bytes", state ("0."), true },
        { "a state of the largest size", state ("65536.AAAA"), true },
        { "anything after the '.'", state ("12.&lt;&amp;&gt; &#233;"), true },
        { "no state", state (""), true },
        { "one byte more", state ("65537."), false },
        { "a sign", state ("+1.AAAA"), false },
        { "a blank before", state (" 1.AAAA"), false },
        { "a blank after", state ("1 .AAAA"), false },
        { "eight digits", state ("00000001.AAAA"), false },
        { "no digits", state (".AAAA"), false },
        { "no '.'", state ("1"), false },
        { "a hexadecimal size", state ("0x10.AAAA"), false },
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

TEST (Settings, AFileNobodyMayReadIsLeftWhereItIs)
{
    // The framework cannot read it either. As root every file is readable: the
    // check then runs in a child process as nobody.
    makePrivateHome();
    const std::string bad = "<PROPERTIES><?x?>1</PROPERTIES>";
    writeBytes (shellFile(), bad);
    ASSERT_EQ (::chmod (shellFile().getFullPathName().toRawUTF8(), 0), 0);

    const auto check = []
    {
        const auto opened = openShellSettings();
        return opened.noticeTitle.isEmpty() && shellFile().existsAsFile() && ! setAsideFile (shellFile()).exists()
               && opened.file->getAllProperties().size() == 0;
    };
    if (::geteuid() != 0)
    {
        EXPECT_TRUE (check());
    }
    else
    {
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            const bool asNobody = ::setuid (65534) == 0
                                  && ::access (shellFile().getFullPathName().toRawUTF8(), R_OK) != 0;
            ::_exit (asNobody && check() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    }
    ::chmod (shellFile().getFullPathName().toRawUTF8(), 0600);
    EXPECT_EQ (readBytes (shellFile()), bad);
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
    EXPECT_TRUE (error.contains ("could not be saved in the settings file,")) << error;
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
} // namespace
