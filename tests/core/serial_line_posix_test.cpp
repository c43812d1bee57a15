#include "Exceptions.h"
#include "SerialLine.h"
#include "TempPrefix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
    }
    void TearDown() override { HangUp(); }

    void Link(int n, const std::string& target) {
        fs::create_directories(m_prefix.Dir() / "dosdevices");
        fs::create_symlink(target, m_prefix.Dir() / "dosdevices" / ("com" + std::to_string(n)));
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
    static std::string OpenError(SerialLine& line, int comNumber, int baud) {
        try {
            line.Open(comNumber, baud);
        } catch (const EAPDException& e) {
            return e.Message();
        }
        return "opened";
    }

    TempPrefix m_prefix;
    int m_master = -1;
    std::string m_slavePath;
};

} // namespace

TEST_F(SerialLineTest, ReadsWhatThePeerSentUnchangedAndWouldBlockWhenNothingWaits) {
    SerialLine line;
    line.Open(1, 9600);
    EXPECT_EQ(line.Device(), (m_prefix.Dir() / "dosdevices" / "com1").string());
    char buffer[64];
    const SerialLine::Result idle = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(idle.wouldBlock);
    EXPECT_FALSE(idle.lost);
    EXPECT_EQ(idle.bytes, 0u);

    const std::string reply("CR1\r\n>\x03\x11\x13\0\xff", 11); // no echo, no translation
    PeerSend(reply);
    EXPECT_EQ(ReadFromLine(line, reply.size()), reply);
    EXPECT_TRUE(line.Read(buffer, sizeof buffer).wouldBlock);
}

TEST_F(SerialLineTest, WritesReachThePeerUnchanged) {
    SerialLine line;
    line.Open(1, 115200);
    const std::string command("PS0\r\n\x11=====\r", 12);
    const SerialLine::Result sent = line.Write(command.data(), command.size());
    EXPECT_EQ(sent.bytes, command.size());
    EXPECT_FALSE(sent.wouldBlock);
    EXPECT_FALSE(sent.lost);
    EXPECT_EQ(PeerReceived(command.size()), command);
}

TEST_F(SerialLineTest, WriteWouldBlockWhenThePeerStopsReading) {
    SerialLine line;
    line.Open(1, 9600);
    const std::string block(1024, 'x');
    SerialLine::Result sent;
    size_t accepted = 0;
    for (int i = 0; i < 10000; ++i) {
        sent = line.Write(block.data(), block.size());
        if (sent.bytes == 0)
            break;
        accepted += sent.bytes;
    }
    EXPECT_TRUE(sent.wouldBlock);
    EXPECT_FALSE(sent.lost);
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(PeerReceived(accepted), std::string(accepted, 'x'));
}

TEST_F(SerialLineTest, AHungUpLineIsLostWithItsReason) {
    SerialLine line;
    line.Open(1, 9600);
    HangUp();
    char buffer[16];
    const SerialLine::Result read = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(read.lost);
    EXPECT_FALSE(read.wouldBlock);
    EXPECT_FALSE(read.reason.empty());
    const SerialLine::Result written = line.Write("x", 1);
    EXPECT_TRUE(written.lost);
    EXPECT_FALSE(written.reason.empty());
    EXPECT_TRUE(line.IsOpen()) << "the owner decides when to close";
}

TEST_F(SerialLineTest, TheLineIsRawEightNoneOneWithoutFlowControlAtTheGivenRate) {
    struct Row {
        const char* name;
        int baud;
        speed_t speed;
    };
    const Row rows[] = {
        {"slow", 9600, B9600}, {"usual", 115200, B115200}, {"fastest", 1000000, B1000000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialLine line;
        line.Open(1, row.baud);
        // A master's termios calls act on its slave.
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
        EXPECT_EQ(::cfgetispeed(&tio), row.speed);
        EXPECT_EQ(::cfgetospeed(&tio), row.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
}

TEST_F(SerialLineTest, OpenFailuresNameTheirCauseAndLeaveTheLineClosed) {
    Link(3, "/nonexistent/tty");
    Link(4, "/dev/null");
    struct Row {
        const char* name;
        int comNumber;
        int baud;
        std::string error;
    };
    const Row rows[] = {
        {"link to a missing device", 3, 9600, "ie_BadId - Specified comport doesn't exist"},
        {"port number 0", 0, 9600, "ie_BadId - Specified comport doesn't exist"},
        {"port number beyond 255", 256, 9600, "ie_BadId - Specified comport doesn't exist"},
        {"device that is no serial line", 4, 9600, std::strerror(ENOTTY)},
        {"rate without a termios speed", 1, 12345, "Unsupported baud rate 12345"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialLine line;
        EXPECT_EQ(OpenError(line, row.comNumber, row.baud), row.error);
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(line.NativeHandle(), -1);
        EXPECT_EQ(line.Device(), "");
    }
    SerialLine line;
    EXPECT_EQ(OpenError(line, 1, 9600), "opened") << "no failed open kept the device";
}

TEST_F(SerialLineTest, ALineHeldElsewhereIsRefusedUntilReleased) {
    const int holder = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    SerialLine first;
    EXPECT_EQ(OpenError(first, 1, 9600), "ie_Open - device already open");
    EXPECT_FALSE(first.IsOpen());
    ::close(holder);

    EXPECT_EQ(OpenError(first, 1, 9600), "opened");
    SerialLine second;
    EXPECT_EQ(OpenError(second, 1, 9600), "ie_Open - device already open");
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.NativeHandle(), -1);
    EXPECT_EQ(OpenError(second, 1, 9600), "opened");
}
