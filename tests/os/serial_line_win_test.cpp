// Windows only: SerialLine on \\.\COMn. The port's far end is a peer that sends back every byte
// it gets (VANTREL_TEST_ECHO_COM) or, on a second port, hangs up when told "HANGUP\r"
// (VANTREL_TEST_HANGUP_COM); the Wine run maps both to pseudo-terminals (tests/windows).
#include "Exceptions.h"
#include "SerialLine.h"
#include "SerialOpenError.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Exercises SerialLine on a real or mapped COM port whose peer echoes what it receives, so most
// tests send through Exchange and compare the echo with what was sent. Port numbers come from the
// environment, and without an echo port the whole fixture is skipped. Both transfer helpers give
// up after this much silence, not after a fixed total time, so a slow but steady transfer is
// allowed to finish. When they give up they return what arrived so far, and the caller's
// comparison reports the shortfall.
constexpr auto kPatience = std::chrono::seconds(10);

// Returns 0 for "no port" when the variable is unset or empty, and also for text that doesn't
// start with a number, such as "COM3", because atoi yields 0 there.
int PortFromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : 0;
}

class SerialLineWinTest : public testing::Test {
protected:
    void SetUp() override {
        m_echo = PortFromEnv("VANTREL_TEST_ECHO_COM");
        m_hangUp = PortFromEnv("VANTREL_TEST_HANGUP_COM");
        // A skip in SetUp keeps the test body from running. It also applies to the hang-up test,
        // which therefore needs both variables set.
        if (m_echo == 0)
            GTEST_SKIP() << "no COM port with a peer: set VANTREL_TEST_ECHO_COM (the Wine run "
                            "maps one to a pseudo-terminal)";
    }

    // Reads until `expected` bytes came, the line is lost or the peer has been silent too long,
    // waiting on the line's read event between reads.
    static std::string ReadFromLine(SerialLine& line, size_t expected,
                                    SerialLine::Result* last = nullptr) {
        std::string got;
        char buffer[4096];
        auto deadline = Clock::now() + kPatience;
        while (got.size() < expected && Clock::now() < deadline) {
            const SerialLine::Result r = line.Read(buffer, sizeof buffer);
            // Copied before the checks below, so the caller also sees the result that ended the
            // loop.
            if (last)
                *last = r;
            if (r.lost)
                break;
            if (r.bytes == 0) {
                // Waits only after a read that found nothing. The wait is cut to one second and
                // the loop reads again whatever it returned, so a missing signal slows the test
                // down but doesn't hang it.
                WaitForSingleObject(reinterpret_cast<HANDLE>(line.ReadEvent()), 1000);
                continue;
            }
            got.append(buffer, r.bytes);
            // Data pushes the deadline back, which makes it a limit on silence.
            deadline = Clock::now() + kPatience;
        }
        return got;
    }

    // Writes all of `data`, reading the echo as it comes, so that neither side's queue fills.
    static std::string Exchange(SerialLine& line, const std::string& data) {
        std::string echoed;
        size_t sent = 0;
        char buffer[4096];
        auto deadline = Clock::now() + kPatience;
        while (echoed.size() < data.size() && Clock::now() < deadline) {
            bool moved = false;
            if (sent < data.size()) {
                // Offers only the rest: a write may take fewer bytes than given, and `sent`
                // remembers where to go on.
                const SerialLine::Result w = line.Write(data.data() + sent, data.size() - sent);
                if (w.lost)
                    break;
                sent += w.bytes;
                moved = w.bytes > 0;
            }
            const SerialLine::Result r = line.Read(buffer, sizeof buffer);
            if (r.lost)
                break;
            echoed.append(buffer, r.bytes);
            // Progress in either direction renews the deadline. With none, the short sleep keeps
            // the loop from spinning while the queues drain.
            if (moved || r.bytes > 0)
                deadline = Clock::now() + kPatience;
            else
                Sleep(1);
        }
        return echoed;
    }

    int m_echo = 0;
    int m_hangUp = 0;
};

} // namespace

TEST_F(SerialLineWinTest, BytesGoBothWaysUnchanged) {
    SerialLine line;
    line.Open(m_echo, 9600);
    EXPECT_EQ(line.Device(), "\\\\.\\COM" + std::to_string(m_echo));
    char buffer[64];
    const SerialLine::Result idle = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(idle.wouldBlock);
    EXPECT_FALSE(idle.lost);

    // All 256 byte values, NUL included. The tail repeats 11 and 13, used for software flow
    // control, and 1a, the usual end-of-file character, so that a driver acting on them would
    // spoil the echo.
    std::string everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += static_cast<char>(i);
    const std::string command = "PS0\r\n" + everyByte + "\x11\x13\x1a\r";
    EXPECT_EQ(Exchange(line, command), command);
    EXPECT_TRUE(line.Read(buffer, sizeof buffer).wouldBlock);
}

TEST_F(SerialLineWinTest, AfterAnEmptyReadTheReadEventSignalsTheNextByte) {
    SerialLine line;
    line.Open(m_echo, 9600);
    const auto event = reinterpret_cast<HANDLE>(line.ReadEvent());
    char buffer[64];
    // The second round shows that the event works again after it has signalled once and the data
    // has been read.
    for (const char* text : {"x", "second\r"}) {
        SCOPED_TRACE(text);
        // The empty read has to come first: the signal is expected for bytes that arrive after a
        // read has found nothing.
        ASSERT_TRUE(line.Read(buffer, sizeof buffer).wouldBlock);
        // A timeout of 0 only polls, so a signal left over from the earlier round is caught here.
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "signalled with nothing there";
        const std::string sent(text);
        ASSERT_EQ(line.Write(sent.data(), sent.size()).bytes, sent.size());
        ASSERT_EQ(WaitForSingleObject(event, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
            << "the echo never signalled";
        EXPECT_EQ(ReadFromLine(line, sent.size()), sent) << "the byte waited for comes first";
    }
    line.Close();
    EXPECT_EQ(line.ReadEvent(), -1);
}

TEST_F(SerialLineWinTest, AStreamLongerThanTheQueuesArrivesWholeAndInOrder) {
    SerialLine line;
    line.Open(m_echo, 115200);
    std::string stream(64 * 1024, '\0');
    // The pattern repeats every 61 bytes, which divides no power of two. Losing a 4096-byte block
    // would shift the rest by 9 places (4096 = 67 * 61 + 9), so lost or swapped blocks can't go
    // unnoticed.
    for (size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<char>('0' + i % 61);
    EXPECT_EQ(Exchange(line, stream), stream);
}

TEST_F(SerialLineWinTest, ABreakLeavesTheLineUsable) {
    SerialLine line;
    line.Open(m_echo, 9600);
    line.SetBreak(true);
    line.SetBreak(false);
    EXPECT_EQ(Exchange(line, "after the break\r"), "after the break\r");
}

TEST_F(SerialLineWinTest, TheLineSettingsAreEightNoneOneWithoutFlowControl) {
    for (int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        SerialLine line;
        line.Open(m_echo, baud);
        DCB dcb{};
        // GetCommState expects the structure's size to be filled in before the call.
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(line.NativeHandle()), &dcb));
        EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(baud));
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_FALSE(dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX);
        // RTS and DTR may be held on or off; only their use as handshake lines is excluded.
        EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
        EXPECT_NE(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    }
}

TEST_F(SerialLineWinTest, AnOddRateRunsAsAskedOrIsRefusedNeverSilentlyOther) {
    SerialLine line;
    // Drivers differ on this rate, so two outcomes pass: a refusal that leaves the port free for
    // the next open, or a port that reports exactly 12345.
    const std::string result = OpenError(line, m_echo, 12345);
    if (result != "opened") {
        EXPECT_EQ(result, "Unsupported baud rate 12345");
        EXPECT_FALSE(line.IsOpen());
        SerialLine again;
        EXPECT_EQ(OpenError(again, m_echo, 9600), "opened") << "the refused open kept nothing";
        return;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(reinterpret_cast<HANDLE>(line.NativeHandle()), &dcb));
    EXPECT_EQ(dcb.BaudRate, 12345u);
}

TEST_F(SerialLineWinTest, ASecondOpenerIsRefusedUntilReleased) {
    SerialLine first;
    ASSERT_EQ(OpenError(first, m_echo, 9600), "opened");
    SerialLine second;
    EXPECT_EQ(OpenError(second, m_echo, 9600), "ie_Open - device already open");
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.NativeHandle(), -1);
    // The refused second open must not have disturbed the first owner's line.
    EXPECT_EQ(Exchange(first, "still ours\r"), "still ours\r");
    first.Close();
    // The same object that was refused is used again, so a failed open must leave it fit for
    // another try.
    EXPECT_EQ(OpenError(second, m_echo, 9600), "opened");
}

TEST_F(SerialLineWinTest, PortsThatDoNotExistAreRefused) {
    // 0 and 256 lie just outside the port numbers 1 to 255. 199 lies inside, so the machine must
    // have no COM199.
    for (int comNumber : {0, 199, 256}) {
        SCOPED_TRACE(comNumber);
        SerialLine line;
        EXPECT_EQ(OpenError(line, comNumber, 9600), "ie_BadId - Specified comport doesn't exist");
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(line.Device(), "");
    }
}

TEST_F(SerialLineWinTest, TheLineLostIsReportedWithItsReason) {
    if (m_hangUp == 0)
        GTEST_SKIP() << "no COM port whose peer hangs up: set VANTREL_TEST_HANGUP_COM";
    SerialLine line;
    line.Open(m_hangUp, 9600);
    // Proves that the peer is alive first, so that the loss seen later comes from the hang-up.
    EXPECT_EQ(Exchange(line, "hello\r"), "hello\r");
    ASSERT_EQ(line.Write("HANGUP\r", 7).bytes, 7u);
    SerialLine::Result last;
    // SIZE_MAX bytes never arrive, so the loop ends only when the line is lost or the peer has
    // been silent for the full patience; `last` tells which.
    ReadFromLine(line, SIZE_MAX, &last);
    EXPECT_TRUE(last.lost) << "the hang-up was never seen";
    EXPECT_FALSE(last.wouldBlock);
    EXPECT_FALSE(last.reason.empty());
    EXPECT_TRUE(line.IsOpen()) << "the owner decides when to close";
    line.Close();
}
