#pragma once
// TApplication: the application object (title, main form, message loop), the message boxes
// and the default exception box.
//
// Every handler of the program is called through GuardedCall: an exception that leaves it is
// shown in the default exception box (caption = Title, error icon, OK; a period appended
// when the message's last character has a code above '.'), the rest of the handler is
// skipped and the program goes on. Nothing crosses Qt's event loop.
//
// Message boxes are modal and centred with one "OK" button (default and cancel button);
// a carriage return starts a new line. While one is open, timers and port events are served.
//
// Terminate() asks the loop to end; events already waiting may still be handled first,
// and a second request does no harm. Run() returns 0.

#include <QObject>

#include <functional>
#include <string>

class QWidget;

enum class TMsgDlgType { mtError, mtInformation };

class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication();
    ~TApplication() override;

    std::string Title;

    void Initialize();
    void SetMainForm(QWidget* form) { m_mainForm = form; }
    QWidget* MainForm() const { return m_mainForm; }
    int Run(); // shows the main form centred and runs the loop until Terminate
    void Terminate();
    bool Terminated() const { return m_terminated; }
    void ShowException(const std::exception& error);

private:
    QWidget* m_mainForm = nullptr;
    bool m_running = false;
    bool m_terminated = false;
};

extern TApplication* Application;

void GuardedCall(const std::function<void()>& handler);

// A modal box of the given kind; returns when the operator has closed it.
void MessageDlg(const std::string& text, TMsgDlgType kind);
