// SPDX-License-Identifier: GPL-3.0-or-later
// Accepting, identifying and finding EPROM images, and the settings file.
#include "ProcessorFixture.h"

#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

using namespace testutil;

namespace
{
// The file is created before writing so that the zero-size case still leaves an empty file on
// disk. The parent folder is made first.
juce::File writeFile (const juce::File& file, size_t size, uint8_t fill = 0x00)
{
    file.getParentDirectory().createDirectory();
    std::vector<uint8_t> bytes (size, fill);
    file.create();
    if (size > 0)
        file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// A fresh reader is used rather than the processor's own settings object, so the test sees only
// what was written to disk.
juce::String storedRomPath()
{
    // A second reader of the same file, as the next start would see it.
    juce::PropertiesFile file (CalyxorProcessor::settingsOptions());
    return file.getValue ("romPath");
}

// Fails the test at once if the value cannot be written to disk.
void storeRomPath (const juce::String& path)
{
    juce::PropertiesFile file (CalyxorProcessor::settingsOptions());
    file.setValue ("romPath", path);
    ASSERT_TRUE (file.saveIfNeeded());
}

// Gives the first eight hex digits of the SHA-256, which is the form the status line shows for an
// image.
juce::String firstDigits (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return juce::SHA256 (data).toHexString().substring (0, 8);
}

//==============================================================================
TEST (Image, RefusalsLeaveEverythingAsItWas)
{
    // The unit, image, status, hash and stored path are captured here, because every refusal below
    // must leave all five unchanged.
    auto p = makeRunning();
    const auto* unitBefore = p->bridge.get();
    const auto romBefore = p->rom;
    const auto statusBefore = p->romStatus;
    const auto shaBefore = p->romSha;
    ASSERT_EQ (storedRomPath(), exerciser().getFullPathName());

    const auto dir = scratchRoot().getNonexistentChildFile ("images", "", false);
    const auto missing = dir.getChildFile ("missing.bin");
    const auto fifo = dir.getChildFile ("pipe.bin");
    dir.createDirectory();
    // A reader that opened this FIFO would wait for a writer. The two-second limit below shows
    // that it is refused without that wait.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // A sparse file far larger than any image: refused by its size, unread.
    const auto huge = dir.getChildFile ("huge.bin");
    huge.create();
    // 8ull << 30 is 8589934592 bytes, which is the count the expected message reports.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), 8ull << 30);

    // Sizes one byte either side of 32768, and zero, get the size message. Paths that cannot be
    // read as a plain file get "could not read": a missing file, a folder, the FIFO and a device.
    const struct
    {
        juce::File file;
        juce::String message;
    } cases[] = {
        { writeFile (dir.getChildFile ("short.bin"), 32767), "expected a 32 KB (27C256) image, got 32767 bytes" },
        { writeFile (dir.getChildFile ("long.bin"), 32769), "expected a 32 KB (27C256) image, got 32769 bytes" },
        { writeFile (dir.getChildFile ("empty.bin"), 0), "expected a 32 KB (27C256) image, got 0 bytes" },
        { huge, "expected a 32 KB (27C256) image, got 8589934592 bytes" },
        { missing, "could not read " + missing.getFullPathName() },
        { dir, "could not read " + dir.getFullPathName() },
        { fifo, "could not read " + fifo.getFullPathName() },
        { juce::File ("/dev/zero"), "could not read /dev/zero" },
    };
    for (const auto& c : cases)
    {
        juce::String error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (p->tryLoadRomFile (c.file, error));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2)) << c.file.getFullPathName();
        EXPECT_EQ (error, c.message);
        EXPECT_EQ (p->bridge.get(), unitBefore);
        EXPECT_EQ (p->rom, romBefore);
        EXPECT_EQ (p->romStatus, statusBefore);
        EXPECT_EQ (p->romSha, shaBefore);
        EXPECT_EQ (storedRomPath(), exerciser().getFullPathName());
    }

    juce::String error;
    std::vector<uint8_t> bytes (32767, 0);
    // Loading from bytes applies the same 32768-byte rule as loading from a file.
    EXPECT_FALSE (p->loadRomData (bytes.data(), bytes.size(), error));
    EXPECT_EQ (error, "expected a 32 KB (27C256) image, got 32767 bytes");
    EXPECT_EQ (p->rom, romBefore);
}

TEST (Image, StatusLines)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);

    // The error is preset, because a successful load must leave it untouched.
    juce::String error = "untouched";
    ASSERT_TRUE (p->tryLoadRomFile (blankFF(), error));
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (p->romSha, "2d864c0b789a43214eee8524d3182075125e5ca2cd527f3582ec87ffd94076bc");
    // An image that is not recognised still gets a unit, but hooksValid stays false and the status
    // says so.
    EXPECT_EQ (p->romStatus, "EPROM 2d864c0b (unknown: front panel + MIDI only)");
    EXPECT_NE (p->bridge, nullptr);
    EXPECT_FALSE (p->bridge->machine.hooksValid);
    EXPECT_EQ (storedRomPath(), blankFF().getFullPathName());

    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error));
    EXPECT_EQ (p->romStatus, "EPROM " + firstDigits (exerciser()) + " (hooks match 4FDB)");
    EXPECT_TRUE (p->bridge->machine.hooksValid);
    EXPECT_EQ (p->rom.size(), 32768u);
    EXPECT_EQ (storedRomPath(), exerciser().getFullPathName());

    // The variant differs in one hook byte: it runs, but is not recognised.
    ASSERT_TRUE (p->tryLoadRomFile (hookVariant(), error));
    EXPECT_EQ (p->romStatus, "EPROM " + firstDigits (hookVariant()) + " (unknown: front panel + MIDI only)");
}

TEST (Image, LoadingBootsWithTheCurrentNovramAndProgram)
{
    auto p = makeRunning();
    // Byte i is 0x60 - i, so byte 0 is 0x60 and byte 1 is 0x5F. The first EEPROM word then reads
    // 0x605F, with the even byte high and the odd byte low.
    NovramBlock block {};
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t> (0x60 - i);
    p->rebuildUnit (block.data(), -1);
    // The program set before loading must show up in RAM at 0x23 after the new image boots.
    setParameter (*p, cxr::programParamId, 37.0f);
    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error));
    EXPECT_EQ (ram (*p, 0x23), 37);
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[0], 0x605F);
    EXPECT_EQ (patches (*p), block);
}

TEST (Image, APathThatCannotBeRememberedIsReported)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    // The settings folder cannot be made: a plain file stands in its place.
    const auto settingsFile = p->getSettings().getFile();
    const auto folder = settingsFile.getParentDirectory();
    folder.deleteRecursively();
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    juce::String error;
    ASSERT_TRUE (p->tryLoadRomFile (exerciser(), error));
    EXPECT_NE (p->bridge, nullptr);
    EXPECT_EQ (p->romStatus, "EPROM " + firstDigits (exerciser()) + " (hooks match 4FDB)");
    EXPECT_EQ (error, "the EPROM is loaded, but its path could not be saved in " + settingsFile.getFullPathName()
                          + ", so it will not be loaded by itself at the next start");
}

TEST (Image, AStreamThatGivesLittleAtATimeIsReadToTheEnd)
{
    // A read may return fewer bytes than asked for before the end.
    struct Trickle : juce::MemoryInputStream
    {
        using juce::MemoryInputStream::MemoryInputStream;
        // Each read is capped at 7 bytes. 32768 bytes then take 4681 full reads, which is 32767
        // bytes, plus one read of a single byte.
        int read (void* dest, int count) override { return juce::MemoryInputStream::read (dest, std::min (count, 7)); }
    };
    std::vector<uint8_t> image (32768);
    // i * 31 truncated to a byte gives a varied pattern, so a chunk written in the wrong place
    // would show.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 31);
    Trickle in (image.data(), image.size(), false);
    // The buffer is one byte larger than the image, so the result must stop at the stream's end:
    // 32768, not 32769.
    std::vector<uint8_t> out (image.size() + 1, 0);
    EXPECT_EQ (CalyxorProcessor::readUpTo (in, out.data(), out.size()), image.size());
    EXPECT_TRUE (std::equal (image.begin(), image.end(), out.begin()));
}

//==============================================================================
struct StartUp : ::testing::Test
{
    // Each fixture gets its own folder that does not exist yet.
    juce::File root = scratchRoot().getNonexistentChildFile ("startup", "", false);

    std::unique_ptr<CalyxorProcessor> start (const juce::File& exe)
    {
        // The processor asks this function for its executable path and searches for an image while
        // it is being constructed.
        return std::make_unique<CalyxorProcessor> ([exe] { return exe; });
    }
    // Each test starts from a private home. The first test calls makePrivateHome again so that it
    // can start once more without a stored path.
    void SetUp() override { makePrivateHome(); }
};

TEST_F (StartUp, CandidateOrderAndTheInnermostBundle)
{
    storeRomPath ("/images/stored.bin");
    const auto inner = root.getChildFile ("Outer.VST3/Contents/lib/Calyxor.vst3");
    const auto exe = inner.getChildFile ("Contents/x86_64-linux/Calyxor.so");
    auto p = start (exe);
    // Expected order: the stored path, the file beside the executable, the file inside the
    // innermost .vst3 bundle, then the file beside that bundle. Outer.VST3 gives no candidate.
    const auto candidates = p->defaultRomCandidates();
    ASSERT_EQ (candidates.size(), 4);
    EXPECT_EQ (candidates[0].getFullPathName(), "/images/stored.bin");
    EXPECT_EQ (candidates[1], exe.getSiblingFile ("Calyxor.bin"));
    EXPECT_EQ (candidates[2], inner.getChildFile ("Calyxor.bin"));
    EXPECT_EQ (candidates[3], inner.getSiblingFile ("Calyxor.bin"));

    // Without a bundle and without a stored path: just the file beside us.
    makePrivateHome();
    auto plain = start (root.getChildFile ("bin/Calyxor"));
    const auto only = plain->defaultRomCandidates();
    ASSERT_EQ (only.size(), 1);
    EXPECT_EQ (only[0], root.getChildFile ("bin/Calyxor.bin"));
}

TEST_F (StartUp, FallsThroughBadCandidates)
{
    const auto bundle = root.getChildFile ("Calyxor.vst3");
    const auto exe = bundle.getChildFile ("Contents/x86_64-linux/Calyxor.so");
    exe.getParentDirectory().createDirectory();
    // Each earlier candidate is bad in its own way: the stored file has 1000 bytes, the file
    // beside the executable has 32769 bytes, and the one inside the bundle is a folder. Only the
    // file beside the bundle is a usable image.
    const auto wrongSize = writeFile (root.getChildFile ("stored.bin"), 1000);
    storeRomPath (wrongSize.getFullPathName());
    writeFile (exe.getSiblingFile ("Calyxor.bin"), 32769);
    bundle.getChildFile ("Calyxor.bin").createDirectory();  // a folder is no image
    ASSERT_TRUE (exerciser().copyFileTo (bundle.getSiblingFile ("Calyxor.bin")));

    auto p = start (exe);
    ASSERT_NE (p->bridge, nullptr);
    EXPECT_EQ (p->romStatus, "EPROM " + firstDigits (exerciser()) + " (hooks match 4FDB)");
    EXPECT_EQ (patches (*p)[0], 1);  // the default NOVRAM block
    // With the default block, bytes 30 and 31 hold 31 and 32, which pack to 0x1F20.
    EXPECT_EQ (p->bridge->machine.board.novram.eeprom[15], 0x1F20);
    EXPECT_TRUE (p->programChanged.load());
    // The search reads the setting but never writes it.
    EXPECT_EQ (storedRomPath(), wrongSize.getFullPathName());
}

TEST_F (StartUp, NothingFoundMeansNoUnit)
{
    // Neither the stored path nor bin/Calyxor.bin is a usable image here, so the processor stays
    // without a unit.
    storeRomPath ("relative/path.bin");
    auto p = start (root.getChildFile ("bin/Calyxor"));
    EXPECT_EQ (p->bridge, nullptr);
    EXPECT_TRUE (p->rom.empty());
    EXPECT_EQ (p->romStatus, "no EPROM loaded");
    EXPECT_FALSE (p->programChanged.load());
}
} // namespace
