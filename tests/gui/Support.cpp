/*
 * Runs the surroundings of a GUI test from inside the test's own event loop. Waits go through
 * WaitUntil, which serves Qt events between checks, so timers, queued calls and port traffic move
 * on while the test waits. Bytes travel over a pseudo-terminal pair: the test works on the master,
 * and the slave's path can be linked as a COM port in a temporary WINEPREFIX directory. That
 * directory's object changes process-wide state (environment, lock directory) and puts it back
 * when destroyed. Modal boxes are found by a polling timer, which keeps firing inside a box's own
 * event loop.
 */
#include "Support.h"

#include "SerialLine.h"
#include "ShownText.h"
#include "TestHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // `done` is asked once more at the time limit, so a condition met during the last event
        // round or sleep still counts.
        if (timer.elapsed() > limit.count())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

bool WaitForQueuedCalls(std::chrono::milliseconds limit) {
    // The flag is shared, not a local taken by reference: after a timeout the queued call may
    // still run when this function has returned.
    auto served = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp, [served] { *served = true; }, Qt::QueuedConnection);
    return WaitUntil([&] { return *served && !QApplication::activeModalWidget(); }, limit);
}

void Pump(std::chrono::milliseconds span) {
    WaitUntil([] { return false; }, span);
}

PaintCounter::PaintCounter(QObject* widget, std::function<bool()> when) : m_when(std::move(when)) {
    widget->installEventFilter(this);
}

bool PaintCounter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Paint && (!m_when || m_when()))
        ++paints;
    // False passes the event on, so the widget still paints.
    return false;
}

PtyPeer::PtyPeer() {
    Open();
}

void PtyPeer::Replug() {
    // The new pair is made before the old one goes, so that it gets another number.
    const int oldMaster = m_master;
    // Both old descriptors may be -1 after HangUp; a replug then just opens a new pair.
    const int oldSlave = m_slave;
    Open();
    if (oldSlave >= 0)
        ::close(oldSlave);
    if (oldMaster >= 0)
        ::close(oldMaster);
    // Offsets a test took from Received() before the replug no longer apply.
    m_received.clear();
}

void PtyPeer::Open() {
    // Non-blocking, so that the read loop in Received ends when nothing is left, and a full buffer
    // shows up in Send as EAGAIN instead of stopping the thread.
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::grantpt(m_master);
    ::unlockpt(m_master);
    m_slavePath = ::ptsname(m_master);
    // Held open so the master never sees a hang-up while the program reopens its side.
    m_slave = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode keeps bytes as sent: otherwise the terminal would echo the test's input back and
    // could turn "\r" into "\n".
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
}

PtyPeer::~PtyPeer() {
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPeer::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part: of 10 bytes with 4 accepted, the next round starts at byte
        // 4.
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (errno == EAGAIN) {
            // The program reads while events are served, and so makes room.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            WaitUntil([this] {
                pollfd room{m_master, POLLOUT, 0};
                return ::poll(&room, 1, 0) > 0;
            });
        } else
            return;
    }
}

std::string PtyPeer::Received() {
    // After StopReading the bytes stay in the terminal's buffer, and the text collected so far is
    // returned.
    if (m_reading && m_master >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0)
            m_received.append(buf, static_cast<size_t>(n));
    }
    return m_received;
}

bool PtyPeer::WaitFor(const std::string& what, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return Received().find(what) != std::string::npos; }, limit);
}

bool PtyPeer::Settle() {
    if (!m_reading || m_slave < 0)
        return false;
    // The search starts behind the text already here, so an earlier NUL is not taken for the
    // marker. With "CR1\r" received and "PS0\r" under way, the marker turns up at index 8 and is
    // erased, leaving 8 bytes.
    const size_t from = Received().size();
    const char marker = '\0';
    if (::write(m_slave, &marker, 1) != 1)
        return false;
    if (!WaitUntil([&] { return Received().find(marker, from) != std::string::npos; }))
        return false;
    m_received.erase(m_received.rfind(marker), 1);
    return true;
}

void PtyPeer::HangUp() {
    if (m_slave >= 0)
        ::close(m_slave);
    // The -1 values make Received, Settle and the destructor skip the closed descriptors.
    m_slave = -1;
    ::close(m_master);
    m_master = -1;
}

std::map<std::string, std::string> TestPrefix::DefaultSettings() {
    return {{"ADCP COM Port", "COM1"},
            {"ADCP Baud Rate", "9600"},
            {"Use Software Break", "1"},
            {"Current Filename Prefix", "RUN"},
            {"Current Output Directory", "C:\\Data\\"}};
}

namespace {
// A text as the settings file quotes it.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
} // namespace

TestPrefix::TestPrefix(const std::map<std::string, std::string>& settings, bool withKey) {
    m_path = MakeTempDir("vantrel-prefix").string();
    // An unset variable leaves m_oldPrefix empty, which the destructor takes as the sign to unset
    // it again.
    if (const char* old = std::getenv("WINEPREFIX"))
        m_oldPrefix = old;
    ::setenv("WINEPREFIX", m_path.c_str(), 1);
    namespace fs = std::filesystem;
    fs::create_directories(m_path + "/drive_c/Data");
    fs::create_directories(m_path + "/dosdevices");
    // The target is relative to dosdevices, the folder holding the link.
    fs::create_directory_symlink("../drive_c", m_path + "/dosdevices/c:");
    // Serial lock files go to a folder of the test's own, never the host's.
    m_oldLockDirectory = SerialLine::LockDirectory();
    fs::create_directories(LockDirectory());
    SerialLine::SetLockDirectory(LockDirectory());
    std::ofstream reg(m_path + "/user.reg");
    reg << "WINE REGISTRY Version 2\n;; All keys relative to "
           "\\\\User\\\\S-1-5-21\n\n#arch=win64\n\n";
    // Written in both cases, so without the settings key the file still holds another one.
    reg << "[Software\\\\Microsoft\\\\Notepad] 1700000000\n\"fWrap\"=dword:00000001\n\n";
    if (withKey) {
        reg << "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000\n";
        for (const auto& [name, value] : settings) {
            reg << '"' << name << "\"=";
            // rfind at position 0 tests for a prefix: "dword:00000001" goes out unquoted, "9600"
            // as a quoted string.
            if (value.rfind("dword:", 0) == 0 || value.rfind("hex", 0) == 0 ||
                value.rfind("str(", 0) == 0)
                reg << value << "\n";
            else
                reg << '"' << Escaped(value) << "\"\n";
        }
    }
}

TestPrefix::~TestPrefix() {
    SerialLine::SetLockDirectory(m_oldLockDirectory);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
    if (m_oldPrefix.empty())
        ::unsetenv("WINEPREFIX");
    else
        ::setenv("WINEPREFIX", m_oldPrefix.c_str(), 1);
}

void TestPrefix::LinkCom(int n, const std::string& device) {
    const std::string link = m_path + "/dosdevices/com" + std::to_string(n);
    std::error_code ec;
    // create_symlink fails on an existing name, so the old link goes first; a port can thus be
    // pointed at another device.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(device, link);
}

std::string TestPrefix::WinDir(const std::string& sub) const {
    return "C:\\" + sub;
}
// The same folder as WinDir gives, seen from the host: "Data" is C:\Data there and drive_c/Data
// under the prefix here.
std::string TestPrefix::HostDir(const std::string& sub) const {
    return m_path + "/drive_c/" + sub;
}

struct BoxWatcher::Impl {
    QTimer timer;
    // Only compared, never dereferenced, as the box may be gone by the next tick.
    QMessageBox* current = nullptr;
    QElapsedTimer since;
};

BoxWatcher::BoxWatcher(std::chrono::milliseconds d) : delay(d), m_impl(new Impl) {
    m_impl->timer.setInterval(10);
    QObject::connect(&m_impl->timer, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // A box is recorded once, at the first tick that sees it; its delay counts from there.
        if (box != m_impl->current) {
            m_impl->current = box;
            m_impl->since.start();
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            int widest = 0;
            for (const QString& row : box->text().split(QRegularExpression("[\n\u2028]")))
                widest = std::max(widest, label ? label->fontMetrics().horizontalAdvance(row) : 0);
            boxes.push_back({box->windowTitle(), UnwrappedBoxText(box->text()),
                             static_cast<int>(box->icon()), std::chrono::steady_clock::now(),
                             box->text(), label ? label->width() : 0, widest});
        }
        // The time runs on during `hold`, so a box held longer than `delay` is answered at the
        // first tick after the release.
        if (!hold && m_impl->since.elapsed() >= delay.count()) {
            // Cleared before the click, since the next box may open during it or reuse the same
            // address and must count as new.
            m_impl->current = nullptr;
            QAbstractButton* button =
                box->defaultButton() ? box->defaultButton() : box->escapeButton();
            if (button)
                button->click();
        }
    });
    m_impl->timer.start();
}

BoxWatcher::~BoxWatcher() {
    delete m_impl;
}

bool BoxWatcher::OpenNow() const {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
}
