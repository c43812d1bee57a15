// The serial line against a pseudo-terminal peer: reads and writes unchanged, line settings and
// rates, and the opening errors. The claim on the device (lock files, exclusive mode) is tested
// beside LineClaim's own tests.

#include "Exceptions.h"
#include "LineRate.h"
#include "SerialLine.h"
#include "SerialLineFixture.h"
#include "SerialOpenError.h"
#include "SerialRate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Drives SerialLine on COM1 while the fixture plays the device at the other end of a
// pseudo-terminal. Bytes are compared on both sides, and the line settings are read back through
// m_master instead of being taken from SerialLine itself. A Result has to tell three outcomes
// apart: bytes moved, nothing possible right now (wouldBlock), and a line that is gone (lost, with
// a reason). The failure tests go through OpenError, which yields the error text or "opened", and
// then check that the failed open left nothing behind.
TEST_F(SerialLineTest, ReadsWhatThePeerSentUnchangedAndWouldBlockWhenNothingWaits) {
    SerialLine line;
    line.Open(1, 9600);
    // The device is reported as the dosdevices link, not as the terminal the link leads to.
    EXPECT_EQ(line.Device(), (m_prefix.Dir() / "dosdevices" / "com1").string());
    char buffer[64];
    const SerialLine::Result idle = line.Read(buffer, sizeof buffer);
    EXPECT_TRUE(idle.wouldBlock);
    EXPECT_FALSE(idle.lost);
    EXPECT_EQ(idle.bytes, 0u);

    // The length is given because the text contains a NUL. The bytes are ones a terminal in its
    // usual mode would act on: 03 raises an interrupt, 11 and 13 are flow control, and CR may be
    // turned into LF.
    const std::string reply("CR1\r\n>\x03\x11\x13\0\xff", 11); // no echo, no translation
    PeerSend(reply);
    EXPECT_EQ(ReadFromLine(line, reply.size()), reply);
    // Nothing may follow the 11 bytes; an echo or a doubled line end would show up here.
    EXPECT_TRUE(line.Read(buffer, sizeof buffer).wouldBlock);
}

TEST_F(SerialLineTest, WritesReachThePeerUnchanged) {
    SerialLine line;
    line.Open(1, 115200);
    // With output processing on, the LF would reach the peer as CR LF, and the comparison below
    // would fail.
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
    // The bound only stops a line that never fills: 10000 blocks of 1024 bytes are about 10 MB,
    // far more than a pseudo-terminal queues.
    for (int i = 0; i < 10000; ++i) {
        sent = line.Write(block.data(), block.size());
        if (sent.bytes == 0)
            break;
        // A write may take only part of a block, so the accepted bytes are summed rather than the
        // blocks counted.
        accepted += sent.bytes;
    }
    EXPECT_TRUE(sent.wouldBlock);
    EXPECT_FALSE(sent.lost);
    EXPECT_GT(accepted, 0u);
    // What the peer drains must equal the accepted count, so a short write neither drops bytes nor
    // reports too many.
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
    // The write must notice the loss as well, since an owner may be sending rather than reading
    // when the device goes.
    const SerialLine::Result written = line.Write("x", 1);
    EXPECT_TRUE(written.lost);
    EXPECT_FALSE(written.reason.empty());
    EXPECT_TRUE(line.IsOpen()) << "the owner decides when to close";
}

TEST_F(SerialLineTest, TheLineIsRawEightNoneOneWithoutFlowControlAtTheGivenRate) {
    // Every rate is read back through the arbitrary-rate interface; a rate of the classic
    // table is also what a program asking the old way reads (Wine's serial driver knows no
    // other), one outside it is marked as another rate.
    constexpr speed_t kOtherRate = 0010000; // the kernel's BOTHER, which <termios.h> does not name
    // The classic column holds what cfgetospeed returns. 9600 has a constant of its own, while
    // 14400 has none and reads back as kOtherRate, with the true number available only through
    // LineRate.
    const struct {
        int baud;
        speed_t classic;
    } rates[] = {{9600, B9600}, {115200, B115200}, {1000000, B1000000}, {14400, kOtherRate}};
    for (const auto& [baud, classic] : rates) {
        SCOPED_TRACE(baud);
        // Declared inside the loop so that COM1 is opened afresh for the next rate.
        SerialLine line;
        line.Open(1, baud);
        // A master's termios calls act on its slave.
        EXPECT_EQ(LineRate(m_master), baud);
        termios tio{};
        ASSERT_EQ(::tcgetattr(m_master, &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), classic);
        EXPECT_EQ(::cfgetispeed(&tio), classic);
        // CSIZE is a mask of several bits, so the masked value is compared with CS8 and not merely
        // tested for being non-zero.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        // CLOCAL ignores the modem control lines, so a device that raises no carrier still works;
        // CREAD turns the receiver on.
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    }
}

TEST_F(SerialLineTest, OpenFailuresNameThePortTheDeviceAndWhatToDo) {
    // One link for each way a target can be wrong: missing, a device that is no terminal, the
    // alias of the controlling terminal, and an ordinary file.
    Link(3, "/nonexistent/tty");
    Link(4, "/dev/null");
    Link(5, "/dev/tty");
    m_prefix.WriteFile("plain-file", "");
    Link(6, (m_prefix.Dir() / "plain-file").string());
    const std::string prefix = m_prefix.Dir().string();
    struct Row {
        const char* name;
        int comNumber;
        int baud;
        std::string error;
    };
    // An expected text is a short error, a carriage return, then the detail with the path and the
    // advice. COM200 has no link and falls back to /dev/ttyS199, one less than the port number, so
    // the machine running this must not have that device. The rate rows use the working COM1,
    // which leaves the rate as the only thing wrong.
    const Row rows[] = {
        {"link to a missing device", 3, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM3 is " + prefix +
             "/dosdevices/com3 -> /nonexistent/tty, which does not exist: check that the "
             "adapter is plugged in."},
        {"no link and no device", 200, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM200 is /dev/ttyS199, which does not "
         "exist: check that the adapter is plugged in and that " +
             prefix + "/dosdevices/com200 leads to it."},
        {"port number 0", 0, 9600,
         "ie_BadId - Specified comport doesn't exist\rThere is no COM0: ports are numbered from "
         "1 to 255."},
        {"port number beyond 255", 256, 9600,
         "ie_BadId - Specified comport doesn't exist\rThere is no COM256: ports are numbered "
         "from 1 to 255."},
        {"a file that is no device", 6, 9600,
         "ie_BadId - Specified comport doesn't exist\rCOM6 is " + prefix + "/dosdevices/com6 -> " +
             prefix + "/plain-file, which is not a serial device."},
        {"device that is no terminal", 4, 9600,
         "Cannot open COM4 (/dev/null): not a serial device\rCOM4 is " + prefix +
             "/dosdevices/com4 -> /dev/null, which is not a terminal device: link COM4 to a "
             "serial device such as /dev/ttyUSB0 with vantrel-setup --port DEVICE --com 4."},
        {"the controlling terminal's alias", 5, 9600,
         "Cannot open COM5 (/dev/tty): not a serial device\rCOM5 is " + prefix +
             "/dosdevices/com5 -> /dev/tty, which is the controlling terminal of whichever "
             "program opens it, not a serial line: link COM5 to a serial device such as "
             "/dev/ttyUSB0 with vantrel-setup --port DEVICE --com 5."},
        {"rate zero", 1, 0,
         "Unsupported baud rate 0\rCOM1 (" + m_slavePath +
             ") does not take 0 baud: choose a rate the adapter supports and set it with "
             "vantrel-setup --baud N."},
        {"negative rate", 1, -9600,
         "Unsupported baud rate -9600\rCOM1 (" + m_slavePath +
             ") does not take -9600 baud: choose a rate the adapter supports and set it with "
             "vantrel-setup --baud N."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SerialLine line;
        EXPECT_EQ(OpenError(line, row.comNumber, row.baud), row.error);
        // A failed open must leave the object as if it had never been opened: closed, handle -1,
        // no device name.
        EXPECT_FALSE(line.IsOpen());
        EXPECT_EQ(line.NativeHandle(), -1);
        EXPECT_EQ(line.Device(), "");
    }
    EXPECT_TRUE(fs::is_empty(m_lockDir)) << "no failed open left a lock file";
    // COM1 is the port on which the two rate rows failed after naming a good device, so a handle
    // kept there would make this open fail.
    SerialLine line;
    EXPECT_EQ(OpenError(line, 1, 9600), "opened") << "no failed open kept the device";
}

TEST_F(SerialLineTest, RatesOutsideTheTermiosTableAreSetExactly) {
    for (const int baud : {14400, 28800, 250000, 12345, 3000000}) {
        SCOPED_TRACE(baud);
        SerialLine line;
        ASSERT_EQ(OpenError(line, 1, baud), "opened");
        EXPECT_EQ(LineRate(m_master), baud) << "the pseudo-terminal takes any rate";
        // Traffic after the change of rate shows that the line still carries data, not just that
        // the number was stored.
        const std::string bytes("PS0\r", 4);
        EXPECT_EQ(line.Write(bytes.data(), bytes.size()).bytes, bytes.size());
        EXPECT_EQ(PeerReceived(bytes.size()), bytes);
    }
}

// The limit is inclusive: for 100000 asked, 97000 is exactly three percent off and passes, while
// 96999 does not. A negative errno in place of a rate is a refusal, and 0 for 0 is refused
// although the two are equal.
TEST(RateAccepted, TakesWhatTheDriverReportsWithinThreePercent) {
    const struct {
        const char* name;
        int asked;
        int reported;
        bool accepted;
    } cases[] = {
        {"exact, outside the table", 14400, 14400, true},
        {"exact, in the table", 115200, 115200, true},
        {"divisor rounding", 14400, 14406, true},
        {"three percent below", 100000, 97000, true},
        {"just beyond three percent", 100000, 96999, false},
        {"fell back to another rate", 3000000, 9600, false},
        {"refused outright", 14400, -EINVAL, false},
        {"nothing asked", 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RateAccepted(c.asked, c.reported), c.accepted) << c.name;
}
