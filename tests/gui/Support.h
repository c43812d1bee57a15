#pragma once
// Test fixtures for the window and the port: a pseudo-terminal peer that plays the
// instrument, a throwaway settings prefix, and a watcher that records and answers the
// modal boxes the program opens.

#include "PortReader.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// How long a wait for something that should happen may take before the test fails. Generous: it
// ends as soon as the thing happens, and on a busy machine (a build beside the tests) a step of a
// few milliseconds has been seen to take seconds.
inline constexpr std::chrono::milliseconds kPatience = 20000ms;
// Processes Qt events until done() or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);
// Processes events until every call queued before this one has run and no modal dialog is
// open: what was posted so far has happened, a box it opened has been seen and answered.
bool WaitForQueuedCalls(std::chrono::milliseconds limit = kPatience);
// Processes events for the whole span: only for checks that something does NOT happen within
// it. To wait for something, wait for it (WaitUntil).
void Pump(std::chrono::milliseconds span);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Counts the paint events a widget receives while it is alive; with `when`, only those that
// come while it holds (a paint that shows a given text).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject* widget, std::function<bool()> when = {});
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_when;
};

// Another reader of a port, registered by the test: sees each batch the port hands over.
class ProbeReader : public PortReader {
public:
    std::string received;
    std::function<void(const std::string&)> onData;
    void PortData(const char* data, size_t size) override {
        received.append(data, size);
        if (onData)
            onData(std::string(data, size));
    }
};

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    void Send(const std::string& bytes);
    // Everything received so far (read without blocking, while pumping events).
    std::string Received();
    // Waits until the received text contains `what`.
    bool WaitFor(const std::string& what, std::chrono::milliseconds limit = kPatience);
    // Waits until every byte written on the program's side before this call has arrived: a
    // marker written behind them through the held side comes back, and is taken out again.
    bool Settle();
    void HangUp(); // closes the master: the program's side loses the line
    // Hangs up, then comes back as a new pseudo-terminal: another device name, as an adapter
    // plugged in again may get.
    void Replug();
    void StopReading() { m_reading = false; }

private:
    void Open();

    int m_master = -1;
    int m_slave = -1;
    bool m_reading = true;
    std::string m_slavePath;
    std::string m_received;
};

class TestPrefix {
public:
    // Values are written as REG_SZ unless their text starts with a type such as
    // dword:, hex:, str(2): (then written as it stands).
    explicit TestPrefix(const std::map<std::string, std::string>& settings = DefaultSettings(),
                        bool withKey = true);
    ~TestPrefix();
    static std::map<std::string, std::string> DefaultSettings();
    void LinkCom(int n, const std::string& device);
    const std::string& Path() const { return m_path; }
    std::string LockDirectory() const { return m_path + "/lock"; } // the serial lock files
    std::string WinDir(const std::string& sub) const; // C:\sub as the host software stores it
    std::string HostDir(const std::string& sub) const;

private:
    std::string m_path;
    std::string m_oldPrefix;
    std::string m_oldLockDirectory;
};

struct BoxSeen {
    QString title;
    QString text; // as written: the rows the box made joined again
    int icon;     // QMessageBox::Icon
    std::chrono::steady_clock::time_point at;
    QString rows;   // as shown: U+2028 between the rows of a line
    int labelWidth; // the width the box gives its text
    int rowsWidth;  // the widest row, in the box's font
};

// Records every modal box and presses its default button after `delay`.
class BoxWatcher {
public:
    explicit BoxWatcher(std::chrono::milliseconds delay = 50ms);
    ~BoxWatcher();
    std::vector<BoxSeen> boxes;
    bool hold = false; // while true, boxes stay open
    std::chrono::milliseconds delay;
    bool OpenNow() const;

private:
    struct Impl;
    Impl* m_impl;
};
