// vantrel-setup with a network serial server: the URL checked, kept beside the host settings and
// cleared again by a device, and --show's word on whether the server answers now (a server
// played here on a loopback port the kernel chooses).

#include "NetLine.h"
#include "SetupReport.h"
#include "SetupTestSupport.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Listens on 127.0.0.1; with `answer`, each client gets the server's agreement to the
// COM-PORT-OPTION and its acknowledgement of 115200 baud, as an RFC 2217 server gives them.
class FakeServer {
public:
    // Binds with the port left at zero by the zeroed address, so the kernel picks a free one and
    // runs side by side do not collide. The thread starts last, when the socket already listens
    // and the port is known.
    explicit FakeServer(bool answer) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        // The chosen port is known only after the bind, so it is read back here; it comes in
        // network byte order.
        socklen_t size = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
        m_port = ntohs(a.sin_port);
        if (answer)
            m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the shutdown makes a blocked accept fail, which ends Serve; the join then
    // waits for the thread; only after that is the descriptor closed, so the thread cannot use a
    // number that has been given to another file. With a client still connected, the join lasts
    // until that client leaves or is quiet for five seconds.
    ~FakeServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        // Not joinable when the server was made without `answer`, as no thread was started.
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    // A port where nothing listens: this one, once closed.
    void Stop() { ::shutdown(m_fd, SHUT_RDWR); }

private:
    // Serves one client at a time; others wait in the listen queue. A failed accept is the only
    // way out of the loop.
    void Serve() {
        for (;;) {
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Sent at once, without reading what the client asked for, so the rate acknowledged is
            // 115200 whatever rate was requested.
            const unsigned char reply[] = {255, 253, 44,   255, 250, 44, 101,
                                           0,   1,   0xC2, 0,   255, 240};
            ::send(client, reply, sizeof reply, MSG_NOSIGNAL);
            char buf[256];
            pollfd p{client, POLLIN, 0};
            // Discards what the client sends and keeps the connection open until it closes, fails
            // or sends nothing for 5000 ms. Closing right after the reply could cut the client off
            // in the middle of its exchange.
            while (::poll(&p, 1, 5000) > 0 && ::recv(client, buf, sizeof buf, 0) > 0) {
            }
            ::close(client);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

// Puts the program and the prefix before the test's own arguments: {"--port", url} runs as the
// program, --prefix, dir/prefix, --port, url. The vector is taken by value, so the caller's is
// untouched.
RunResult RunSetup(const TestDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {VANTREL_SETUP_EXE, "--prefix", dir / "prefix"});
    return RunProgram(args);
}

} // namespace

TEST(NetworkPort, UrlsAreCheckedBeforeAnythingIsWritten) {
    TestDir dir;
    // One fault each: no port, an unknown scheme, an unclosed bracket, a port above 65535, a space
    // in the host.
    for (const std::string url : {"rfc2217://host", "telnet://host:23", "socket://[::1:2217",
                                  "rfc2217://host:99999", "socket://ho st:1"}) {
        const RunResult r = RunSetup(dir, {"--port", url});
        EXPECT_EQ(r.status, 2) << url;
        EXPECT_NE(r.err.find("rfc2217://HOST:PORT or socket://HOST:PORT"), std::string::npos)
            << r.err;
        // The directory is shared by all the URLs, so a prefix created for one would fail the
        // later ones too.
        EXPECT_FALSE(fs::exists(dir / "prefix")) << url;
    }
}

TEST(NetworkPort, KeptBesideTheHostSettingsAndShownAnswering) {
    TestDir dir;
    FakeServer server(true);
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    const RunResult set =
        RunSetup(dir, {"--port", url, "--com", "3", "--baud", "115200", "--output", dir / "runs"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("COM3: " + url), std::string::npos) << set.out;
    const std::string reg = ReadFile(dir.Path() / "prefix/user.reg");
    // The host setting keeps the plain COM name; the URL sits under a separate name that carries
    // the port's number.
    EXPECT_NE(reg.find("\"ADCP COM Port\"=\"COM3\""), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"Vantrel Network Port COM3\"=\"" + url + "\""), std::string::npos) << reg;
    // Wine's ports stay Wine's: no link to anything but a device.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "prefix/dosdevices/com3")));

    // A separate process, so what it prints comes from the stored settings and a new connection to
    // the server.
    const RunResult show = RunProgram({VANTREL_SETUP_EXE, "--show", "--prefix", dir / "prefix"});
    EXPECT_EQ(show.status, 0) << show.out << show.err;
    EXPECT_NE(show.out.find("ADCP COM Port: \"COM3\", COM3 is " + url +
                            " (Vantrel Network Port COM3), answers now: RFC 2217 agreed, 115200 "
                            "baud acknowledged"),
              std::string::npos)
        << show.out;
}

TEST(NetworkPort, ShowNamesAServerThatDoesNotAnswer) {
    TestDir dir;
    FakeServer gone(false);
    const int port = gone.Port();
    // On Linux, shutting down a listening socket ends the listening, so a connection is refused at
    // once instead of waiting in the queue. The URL stays well formed, hence status 1 below and
    // not the 2 of a malformed one.
    gone.Stop();
    const std::string url = "socket://127.0.0.1:" + std::to_string(port);
    // Written; the server's silence is the problem that remains.
    ASSERT_EQ(
        RunSetup(dir, {"--port", url, "--break", "hardware", "--output", dir / "runs"}).status, 1);
    const RunResult show = RunProgram({VANTREL_SETUP_EXE, "--show", "--prefix", dir / "prefix"});
    EXPECT_EQ(show.status, 1);
    EXPECT_NE(show.out.find(url + " (Vantrel Network Port COM1), does not answer now"),
              std::string::npos)
        << show.out;
    EXPECT_NE(show.err.find("Cannot open COM1 (" + url +
                            "): the connection was refused; "
                            "nothing listens on 127.0.0.1, port " +
                            std::to_string(port) +
                            ": check that the serial server runs and the port number\n"),
              std::string::npos)
        << show.err;
    EXPECT_NE(show.err.find("cannot carry the hardware break: wake the instrument with text, "
                            "vantrel-setup --break software"),
              std::string::npos)
        << show.err;
}

TEST(NetworkPort, ADeviceForThePortClearsTheUrl) {
    TestDir dir;
    PtyLine line;
    // Port 9 need not have a listener: 0 and 1 both pass, while the 2 of a rejected URL stops the
    // test. Both runs name COM2, so the second replaces what the first stored.
    ASSERT_LE(RunSetup(dir, {"--port", "rfc2217://127.0.0.1:9", "--com", "2"}).status, 1);
    const RunResult device = RunSetup(dir, {"--port", line.Path(), "--com", "2"});
    ASSERT_EQ(device.status == 0 || device.status == 1, true) << device.err;
    const std::string reg = ReadFile(dir.Path() / "prefix/user.reg");
    // The name stays in the registry with an empty value; the test expects that, not its removal.
    EXPECT_NE(reg.find("\"Vantrel Network Port COM2\"=\"\""), std::string::npos) << reg;
    EXPECT_EQ(fs::read_symlink(dir.Path() / "prefix/dosdevices/com2"), line.Path());
}

// A connection's failure is worded for the program's box ("\r" starts a line) and joined into one
// line by --show: right in both, it sends the operator to no command that is printing it.
TEST(NetworkPort, EachRefusalReadsAsOneLineOfTheReport) {
    using R = NetLine::Refusal;
    NetPortUrl url;
    url.kind = NetPortUrl::Kind::Socket;
    url.host = "boat.example";
    url.port = 4001;
    for (const R refusal : {R::NoSuchHost, R::LookupFailed, R::Refused, R::TimedOut, R::Other}) {
        const NetLine::RefusalText words =
            NetLine::Words(url, std::chrono::seconds(5), refusal, "Network is unreachable");
        // Joined with "\r" as in the box, then flattened. The checks below look at both forms: the
        // hint starts with a capital on its own and with a small letter after the joint.
        const std::string line = OneLine(
            "Cannot open COM1 (socket://boat.example:4001): " + words.what + "\r" + words.hint);
        SCOPED_TRACE(line);
        EXPECT_TRUE(words.hint.starts_with("Check ") || words.hint.starts_with("Nothing "));
        EXPECT_EQ(line.find("--show"), std::string::npos);
        const size_t joint = line.find("; ");
        ASSERT_NE(joint, std::string::npos);
        // Skips the two characters of "; ". The cast is needed because islower is undefined for a
        // negative char.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(line[joint + 2])));
        EXPECT_FALSE(line.ends_with('.'));
    }
    EXPECT_EQ(NetLine::Words(url, std::chrono::seconds(5), R::NoSuchHost, "").hint,
              "Check the server's name or address, and store the right one with vantrel-setup "
              "--port URL.");
    // A "\r" becomes "; ", the letter after it is lowered and a final full stop is dropped:
    // "refused\rNothing" gives "refused; nothing". COM1 and RFC keep their capitals, while "If"
    // becomes "if". Text with no "\r" comes back as it was.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"Cannot open COM1 (x): refused\rNothing listens on h, port 1: check the port.",
         "Cannot open COM1 (x): refused; nothing listens on h, port 1: check the port"},
        {"ie_BadId - Specified comport doesn't exist\rCOM1 is stored as a bad URL.",
         "ie_BadId - Specified comport doesn't exist; COM1 is stored as a bad URL"},
        {"one\rRFC 2217 is not spoken\rIf so, store it.",
         "one; RFC 2217 is not spoken; if so, store it"},
        {"no second line", "no second line"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OneLine(row.in), row.out);
}
