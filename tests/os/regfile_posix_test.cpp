// POSIX only: FIFOs and devices where Wine's user.reg is looked for.
#include "BigRegFile.h"
#include "RegFile.h"
#include "Registry.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const std::string kHeader = "WINE REGISTRY Version 2\n";
} // namespace

// A FIFO would block the start for ever and a device such as /dev/zero never ends: only a
// regular file is read, anything else holds no keys. Root follows no link to it.
TEST(RegFile, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
    TempPrefix prefix;
    const std::filesystem::path fifo = prefix.Dir() / "fifo.reg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", prefix.Dir() / "zero.reg");
    prefix.WriteFile("target.reg", kHeader + "[K]\n");
    std::filesystem::create_symlink(prefix.Dir() / "target.reg", prefix.Dir() / "link.reg");
    const struct {
        const char* name;
        bool keys;
    } rows[] = {{"fifo.reg", false}, {"zero.reg", false}, {"link.reg", ::geteuid() != 0}};
    for (const auto& row : rows) {
        const std::string path = (prefix.Dir() / row.name).string();
        auto loaded =
            std::async(std::launch::async, [&] { return RegFile::Load(path).KeyExists(""); });
        if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked reader go before failing.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            FAIL() << row.name << " was waited on";
        }
        EXPECT_EQ(loaded.get(), row.keys) << row.name;
    }
}

// Only the line being read and the key asked for are held: a file three times the memory the
// program's settings read may take reads as a small one does, whatever fills it.
TEST(RegFile, AFileLargerThanTheMemoryAllowedReadsWithTheKeyAlone) {
#ifdef VANTREL_SANITIZED
    GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#endif
    ASSERT_FALSE(RunsWithin(kReaderHeadroom, [] {
        const std::string copy(kBigFill, 'x');
        asm volatile("" : : "r"(copy.data()) : "memory"); // the copy is made, not optimised away
        return true;
    })) << "the limit lets a copy of a filler through";
    TempPrefix prefix;
    const std::string path = (prefix.Dir() / "user.reg").string();
    for (const BigRegFile& row : BigRegFiles()) {
        ASSERT_TRUE(WriteBigRegFile(path, row, "9600")) << row.name;
        EXPECT_TRUE(RunsWithin(kReaderHeadroom, [] {
            TRegistry reg;
            return reg.OpenKeyReadOnly("\\Software\\Rd Instruments\\WinRiver\\Settings") &&
                   reg.ReadString("ADCP COM Port") == "COM3" &&
                   reg.ReadString("ADCP Baud Rate") == "9600";
        })) << row.name;
        std::filesystem::remove(path);
    }
}
