/*
 * Opens the simulator's end of a serial line, sets it raw at the asked rate, and makes the
 * symbolic link that leads a host to it. OpenPty and OpenDevice wrap the first descriptor in a
 * SimLine at once and configure it through MakeRaw afterwards, so that a throw on the way closes
 * what was opened. A descriptor of -1 means none, which moving and closing rely on.
 */
#include "SimLine.h"

#include "LineRate.h"
#include "SerialRate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd, int baud, bool markBreaks, const std::string& path) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        Fail("tcgetattr " + path);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    // cfmakeraw() clears PARMRK, so marking has to be switched on after it.
    if (markBreaks)
        tio.c_iflag |= PARMRK;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        Fail("tcsetattr " + path);
    // The line's own way to set a rate; a driver that cannot do it refuses or falls back, and
    // the simulator then runs at no rate the operator did not ask for.
    const int set = SetLineRate(fd, baud);
    // After a successful setting the rate is read back, since the driver may have fallen back to
    // another; a failed setting hands its own result to the check instead.
    const int reported = set == 0 ? LineRate(fd) : set;
    if (!RateAccepted(baud, reported))
        throw std::runtime_error(path + " does not take " + std::to_string(baud) +
                                 " baud: choose a rate the adapter supports");
}

} // namespace

SimLine SimLine::OpenPty(int baud) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        Fail("posix_openpt");
    SimLine line(master, -1, {}, InputDecoder::Kind::Plain);
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        Fail("grantpt/unlockpt");
    std::array<char, 128> name{};
    if (ptsname_r(master, name.data(), name.size()) != 0)
        Fail("ptsname");
    line.m_path = name.data();
    line.m_slaveFd = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line.m_slaveFd < 0)
        Fail("open " + line.m_path);
    MakeRaw(line.m_slaveFd, baud, false, line.m_path);
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
        Fail("fcntl " + line.m_path);
    return line;
}

SimLine SimLine::OpenDevice(const std::string& path, int baud) {
    // Without O_NONBLOCK the open could wait for a carrier, because CLOCAL is set only later, in
    // MakeRaw.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        Fail("open " + path);
    SimLine line(fd, -1, path, InputDecoder::Kind::Marked);
    MakeRaw(fd, baud, true, path);
    return line;
}

SimLine::SimLine(SimLine&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_slaveFd(std::exchange(other.m_slaveFd, -1)),
      m_path(std::move(other.m_path)), m_kind(other.m_kind) {}

SimLine::~SimLine() {
    Close();
}

int SimLine::HostRate() const {
    if (m_kind != InputDecoder::Kind::Plain || m_fd < 0)
        return 0;
    return std::max(LineRate(m_fd), 0);
}

// Each member becomes -1 as its descriptor is closed, so a second call, or the destructor after
// it, closes nothing twice.
void SimLine::Close() {
    if (m_slaveFd >= 0)
        ::close(std::exchange(m_slaveFd, -1));
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

ComLink::ComLink(const std::string& prefix, int com, const std::string& target) : m_target(target) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(prefix) / "dosdevices";
    fs::create_directories(dir);
    const fs::path link = dir / ("com" + std::to_string(com));
    std::error_code ignored;
    // A failed removal can be ignored because create_symlink throws if something still stands at
    // that name.
    fs::remove(link, ignored);
    fs::create_symlink(target, link);
    m_path = link.string();
}

ComLink::~ComLink() {
    std::error_code ec;
    if (std::filesystem::read_symlink(m_path, ec) == m_target && !ec)
        std::filesystem::remove(m_path, ec);
}
