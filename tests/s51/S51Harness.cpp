// SPDX-License-Identifier: GPL-3.0-or-later
#include "S51Harness.h"

#include "cpu/Cpu.h"
#include "tests/support/FlatBus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#ifndef S51_EXECUTABLE
// The default runs whatever s51 is found on PATH; the value is pasted into the shell command by
// string-literal concatenation, so a definition from the build must also be a string literal.
#define S51_EXECUTABLE "s51"
#endif

namespace s51test
{

namespace
{

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which callers use to find
// the end of a field.
int hexValue (char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two hex digits at `at` as one byte, for example "3F" gives 3 * 16 + 15 = 63, and gives -1
// when the pair runs past the end or either character is not hex.
int hexByte (const std::string& s, size_t at)
{
    if (at + 2 > s.size()) return -1;
    const int hi = hexValue (s[at]), lo = hexValue (s[at + 1]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// One line of `dump /h <space> start stop 16`: "0x1230 00 11 ... ff text".
bool parseDumpLine (const std::string& line, uint32_t& address, uint8_t* bytes, int& count)
{
    // The address is every hex digit after "0x", so "0x1230 00 ff" gives address 0x1230 and leaves
    // i on the space before the first byte.
    if (line.size() < 4 || line[0] != '0' || line[1] != 'x') return false;
    size_t i = 2;
    address = 0;
    int digits = 0;
    while (i < line.size() && hexValue (line[i]) >= 0)
    {
        address = address * 16 + (uint32_t) hexValue (line[i++]);
        ++digits;
    }
    if (digits == 0) return false;
    count = 0;
    // Each byte must be a space and two hex digits followed by a space or the end of the line, and
    // at most 16 are read; the first field that breaks this ends the byte list.
    while (count < 16 && i + 2 < line.size() + 1 && line[i] == ' ')
    {
        const int b = hexByte (line, i + 1);
        if (b < 0 || (i + 3 < line.size() && line[i + 3] != ' ')) break;
        bytes[count++] = (uint8_t) b;
        i += 3;
    }
    return count > 0;
}

} // namespace

std::string scratchDirectory()
{
    // Made on first use, removed with everything in it when the process ends.
    struct Scratch
    {
        std::string path;
        Scratch()
        {
            std::error_code error;
            // mkdtemp replaces the trailing XXXXXX in place and needs a writable, nul-terminated
            // buffer, hence the copy into a vector.
            std::string pattern = std::filesystem::temp_directory_path (error).string() + "/calyxor-s51-XXXXXX";
            std::vector<char> buffer (pattern.begin(), pattern.end());
            buffer.push_back (0);
            const char* made = mkdtemp (buffer.data());
            // If no directory could be made, files go to the current directory, and the destructor
            // then removes nothing.
            path = made != nullptr ? made : ".";
        }
        ~Scratch()
        {
            std::error_code error;
            if (path != ".") std::filesystem::remove_all (path, error);
        }
    };
    // A function-local static is built on the first call and destroyed at exit, so every caller
    // gets the same directory.
    static const Scratch scratch;
    return scratch.path;
}

CodeImage loadIntelHex (const std::string& path)
{
    // Bytes that no record writes stay 0xFF, matching the blocks that writeIntelHex skips.
    CodeImage image (65536, 0xFF);
    std::ifstream in (path);
    std::string line;
    uint32_t upper = 0;
    bool anyData = false;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] != ':') continue;
        const int count = hexByte (line, 1);
        const int type = hexByte (line, 7);
        if (count < 0 || type < 0) continue;
        const uint32_t address = (uint32_t) (hexByte (line, 3) << 8 | hexByte (line, 5));
        // A type 4 record sets the upper 16 address bits; data records are used only while those
        // bits are 0, so data above 64 KB is dropped. Checksums are not checked.
        if (type == 4) upper = (uint32_t) (hexByte (line, 9) << 8 | hexByte (line, 11)) << 16;
        if (type != 0 || upper != 0) continue;
        anyData = anyData || count > 0;
        for (int k = 0; k < count; ++k)
            image[(address + (uint32_t) k) & 0xFFFF] = (uint8_t) hexByte (line, 9 + 2 * k);
    }
    // A file without data gives an empty image, which runCore rejects with "no code image".
    if (! anyData) image.clear();
    return image;
}

bool writeIntelHex (const CodeImage& image, const std::string& path)
{
    std::ofstream out (path);
    // Reads whole 16-byte blocks, so the image size must be a multiple of 16; blocks of all 0xFF
    // are left out because the loader fills them anyway.
    for (uint32_t at = 0; at < image.size(); at += 16)
    {
        bool blank = true;
        for (uint32_t k = 0; k < 16; ++k)
            blank = blank && image[at + k] == 0xFF;
        if (blank) continue;
        char record[64];
        // The checksum sums the count, both address bytes and the data, and the record ends with
        // its two's complement; a block at 0x0100 starts the sum at 16 + 1 + 0 = 17.
        int sum = 16 + (int) (at >> 8) + (int) (at & 0xFF);
        int n = std::snprintf (record, sizeof record, ":10%04X00", at);
        for (uint32_t k = 0; k < 16; ++k)
        {
            n += std::snprintf (record + n, sizeof record - (size_t) n, "%02X", image[at + k]);
            sum += image[at + k];
        }
        std::snprintf (record + n, sizeof record - (size_t) n, "%02X", (unsigned) (-sum & 0xFF));
        out << record << '\n';
    }
    out << ":00000001FF\n";
    // A file that could not be opened or written makes this false.
    return (bool) out;
}

Snapshot runS51 (const std::string& ihxPath, uint16_t done)
{
    Snapshot snap;
    // The image must exist before s51 is started.
    if (! std::ifstream (ihxPath))
    {
        // s51 would run an empty ROM and might still reach `done`.
        snap.error = "no such image: " + ihxPath;
        return snap;
    }
    static int serial = 0;
    // The process id and a counter keep script names apart across parallel test processes and
    // repeated calls.
    const std::string script = scratchDirectory() + "/run" + std::to_string (getpid()) + "-"
                               + std::to_string (serial++) + ".cmd";
    {
        // The inner scope closes the stream, flushing the script before s51 reads it.
        std::ofstream cmd (script);
        // s51 stops with "Stack overflow" when SP passes 0xFF; our stack simply wraps.
        cmd << "set error stack off\n"
            << "file \"" << ihxPath << "\"\n"
            << "fill iram 0 0xff 0\n"
            << "fill xram 0 0xffff 0\n"
            << "break 0x" << std::hex << done << std::dec << "\n"
            << "run\n"
            << "dump /h sfr 0x80 0xff 16\n"
            << "dump /h iram 0 0xff 16\n"
            << "dump /h xram 0 0xffff 16\n"
            << "state\n"
            << "quit\n";
    }
    // The timeout ends a program that never reaches `done`. Reading from /dev/null keeps s51 from
    // waiting for console input, and stderr is merged so error text is parsed too.
    const std::string command = "timeout 60 " S51_EXECUTABLE " -t 8052 -b -q -C \"" + script
                                + "\" < /dev/null 2>&1";
    // pclose is the deleter, so every early return closes the pipe.
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    if (pipe == nullptr)
    {
        snap.error = "cannot start s51";
        return snap;
    }
    // s51 echoes each command before its output, so a line starting with a dump command selects
    // the array that following dump lines fill, and "state" ends dump parsing.
    enum class Section { none, sfr, iram, xram } section = Section::none;
    std::string line, stopLine;
    bool haveCycles = false;
    char buffer[512];
    while (std::fgets (buffer, sizeof buffer, pipe.get()) != nullptr)
    {
        line = buffer;
        while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.rfind ("Stop at ", 0) == 0) stopLine = line;
        if (line.rfind ("dump /h sfr", 0) == 0) { section = Section::sfr; continue; }
        if (line.rfind ("dump /h iram", 0) == 0) { section = Section::iram; continue; }
        if (line.rfind ("dump /h xram", 0) == 0) { section = Section::xram; continue; }
        if (line.rfind ("state", 0) == 0) { section = Section::none; continue; }
        const auto total = line.find ("Total time since last reset=");
        if (total != std::string::npos)
        {
            const auto open = line.find ('(', total);
            if (open != std::string::npos)
            {
                const unsigned long long clocks = std::strtoull (line.c_str() + open + 1, nullptr, 10);
                // For example, 2400 clocks become 200 machine cycles.
                snap.cycles = clocks / 12;   // s51 counts oscillator clocks, 12 per machine cycle
                haveCycles = true;
            }
            continue;
        }
        uint32_t address;
        uint8_t bytes[16];
        int count;
        if (section == Section::none || ! parseDumpLine (line, address, bytes, count)) continue;
        for (int k = 0; k < count; ++k)
        {
            const uint32_t a = address + (uint32_t) k;
            if (section == Section::sfr && a >= 0x80 && a <= 0xFF) snap.sfr[a - 0x80] = bytes[k];
            if (section == Section::iram && a <= 0xFF) snap.iram[a] = bytes[k];
            if (section == Section::xram && a <= 0xFFFF) snap.xram[a] = bytes[k];
        }
    }
    // The pipe is released and closed by hand to get the exit status for the error text.
    const int status = pclose (pipe.release());
    std::remove (script.c_str());
    char expected[32];
    // For done = 0x1234 the stop line must begin "Stop at 0x001234:" and mention a breakpoint, so
    // a stop for any other reason counts as failure.
    std::snprintf (expected, sizeof expected, "Stop at 0x%06x:", done);
    if (stopLine.rfind (expected, 0) != 0 || stopLine.find ("Breakpoint") == std::string::npos)
        snap.error = "s51 did not stop at done (status " + std::to_string (status) + "): "
                     + (stopLine.empty() ? std::string ("no stop, timed out?") : stopLine);
    else if (! haveCycles)
        snap.error = "s51 printed no cycle count";
    else
        snap.reachedDone = true;
    return snap;
}

Snapshot runCore (const CodeImage& image, uint16_t done, uint64_t maxSteps)
{
    Snapshot snap;
    // The core needs a full 64 KB code image; an empty one from loadIntelHex ends here.
    if (image.size() != 65536)
    {
        snap.error = "no code image";
        return snap;
    }
    FlatBus bus;
    auto cpu = std::make_unique<mcs51::Cpu>();
    cpu->reset (image.data(), (uint32_t) image.size(), &bus);
    // pc is checked before each step, so a program that starts at `done` runs no instructions.
    for (uint64_t step = 0; step < maxSteps && cpu->pc != done; ++step)
    {
        // An entry sets an in-service bit; an instruction can only clear one.
        const uint8_t before = cpu->inService;
        cpu->step();
        // Counts only newly set in-service bits, so a step that enters an interrupt adds exactly
        // one.
        if ((cpu->inService & ~before) != 0) ++snap.interruptEntries;
    }
    std::memcpy (snap.iram.data(), cpu->iram, 256);
    std::memcpy (snap.sfr.data(), cpu->sfr, 128);
    snap.xram = bus.xram;
    snap.cycles = cpu->cycles;
    snap.reachedDone = cpu->pc == done;
    if (! snap.reachedDone)
    {
        char text[64];
        std::snprintf (text, sizeof text, "core did not reach done; pc = 0x%04x", cpu->pc);
        snap.error = text;
    }
    return snap;
}

SfrMask::SfrMask()
{
    using namespace mcs51::sfrAddr;
    // Listed SFRs are compared on every bit; all other bytes keep mask 0 and are never compared.
    for (const uint8_t a : { P0, SP, DPL, DPH, PCON, TCON, TMOD, TL0, TL1, TH0, TH1, P1, SCON, P2,
                             IE, P3, IP, PSW, ACC, B })
        bits[a - 0x80] = 0xFF;
    // Parity is a stored bit in our core; s51 computes it from A.
    bits[PSW - 0x80] = 0xFE;
    // SBUF is left out: s51 reads back a separate receive buffer.
}

std::string compare (const Snapshot& s51, const Snapshot& ours, const SfrMask& mask, bool compareCycles)
{
    std::ostringstream out;
    int reported = 0;
    // Counts every difference but prints only the first 24; the rest are summed up after the
    // loops.
    auto note = [&] (const char* space, uint32_t address, unsigned expected, unsigned actual) {
        if (reported++ < 24)
        {
            char text[96];
            std::snprintf (text, sizeof text, "%s[0x%02x]: s51 0x%02x, ours 0x%02x\n", space, address,
                           expected, actual);
            out << text;
        }
    };
    if (! s51.reachedDone) out << "s51: " << s51.error << '\n';
    if (! ours.reachedDone) out << "ours: " << ours.error << '\n';
    for (uint32_t a = 0; a < 256; ++a)
        if (s51.iram[a] != ours.iram[a]) note ("iram", a, s51.iram[a], ours.iram[a]);
    for (uint32_t k = 0; k < 128; ++k)
        if (((s51.sfr[k] ^ ours.sfr[k]) & mask.bits[k]) != 0)
            note ("sfr", k + 0x80, s51.sfr[k] & mask.bits[k], ours.sfr[k] & mask.bits[k]);
    for (uint32_t a = 0; a < 65536; ++a)
        if (s51.xram[a] != ours.xram[a]) note ("xram", a, s51.xram[a], ours.xram[a]);
    if (reported > 24) out << "... " << reported - 24 << " more\n";
    // s51 charges 1 machine cycle for entering an interrupt, we charge 2.
    if (compareCycles && s51.cycles + ours.interruptEntries != ours.cycles)
        out << "cycles: s51 " << s51.cycles << " + " << ours.interruptEntries
            << " interrupt entries, ours " << ours.cycles << '\n';
    return out.str();
}

} // namespace s51test
