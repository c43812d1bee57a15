#pragma once
// COM1 of a throwaway prefix on a pseudo-terminal, for the tests of the serial line and of its
// claim on the device (lock files, exclusive mode): the test holds the master side as the
// instrument's end of the line, and lock files go to a folder of the test's own.

#include "DeviceAccess.h"
#include "SerialLine.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// COM1 of a throwaway prefix is the slave side of a pseudo-terminal whose master the test
// holds, as the instrument's end of the line.
class SerialLineTest : public testing::Test {
protected:
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slavePath = ::ptsname(m_master);
        Link(1, m_slavePath);
        // Lock files go to a folder of the test's own, never the host's.
        m_lockDir = m_prefix.Dir() / "lock";
        std::filesystem::create_directories(m_lockDir);
        SerialLine::SetLockDirectory(m_lockDir.string());
    }
    void TearDown() override {
        HangUp();
        SerialLine::SetLockDirectory(DefaultLockDirectory());
    }
    std::string Lock(const std::string& name) const {
        return (m_lockDir / LockFileName(name)).string();
    }
    // The lock named by the device's number, which covers every name of it.
    std::string NumberLock() const {
        struct stat st {};
        ::stat(m_slavePath.c_str(), &st);
        return (m_lockDir / DeviceLockFileName(major(st.st_rdev), minor(st.st_rdev))).string();
    }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void WriteLock(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string PidText(int pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", pid);
        return text;
    }

    // COM2 leads through a link of one's own, as a by-id link does, to the same line.
    void LinkCom2ThroughById() {
        const std::filesystem::path byId = m_prefix.Dir() / "by-id" / "usb-Adapter-if00";
        std::filesystem::create_directories(byId.parent_path());
        std::filesystem::create_symlink(m_slavePath, byId);
        Link(2, byId.string());
    }
    void Link(int n, const std::string& target) {
        std::filesystem::create_directories(m_prefix.Dir() / "dosdevices");
        std::filesystem::create_symlink(target, m_prefix.Dir() / "dosdevices" /
                                                    ("com" + std::to_string(n)));
    }
    void HangUp() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void PeerSend(const std::string& bytes) const {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string PeerReceived(size_t expected) const {
        std::string got;
        char buffer[256];
        while (got.size() < expected && Readable(m_master)) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    // Waits for readiness, not for time: returns as soon as there is something to read.
    static bool Readable(std::intptr_t fd) {
        pollfd p{static_cast<int>(fd), POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    }
    static std::string ReadFromLine(SerialLine& line, size_t expected) {
        std::string got;
        char buffer[256];
        while (got.size() < expected && Readable(line.NativeHandle())) {
            const SerialLine::Result r = line.Read(buffer, sizeof buffer);
            if (r.bytes == 0)
                break;
            got.append(buffer, r.bytes);
        }
        return got;
    }

    TempPrefix m_prefix;
    std::filesystem::path m_lockDir;
    int m_master = -1;
    std::string m_slavePath;
};
