#include "Application.h"

#include "Ansi.h"
#include "ShownText.h"
#include "Strings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

TApplication* Application = nullptr;

namespace {
void CentreOnScreen(QWidget* w) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    w->adjustSize();
    const QRect area = screen->availableGeometry();
    QRect frame = w->frameGeometry();
    frame.moveCenter(area.center());
    w->move(frame.topLeft());
}

void ShowBox(const QString& caption, QMessageBox::Icon icon, const std::string& text) {
    QMessageBox box(icon, caption, QString(), QMessageBox::NoButton);
    box.setText(ShownText(FromAnsiLines(text), box.fontMetrics(), true));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    CentreOnScreen(&box);
    box.exec();
}
} // namespace

TApplication::TApplication() {
    if (!Application)
        Application = this;
}

TApplication::~TApplication() {
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {
    // Closing the main window is the only way to end; boxes and dialogs never end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
}

int TApplication::Run() {
    if (m_terminated)
        return 0;
    QCoreApplication::setApplicationName(FromAnsi(Title));
    if (m_mainForm) {
        CentreOnScreen(m_mainForm);
        m_mainForm->show();
    }
    m_running = true;
    QApplication::exec();
    m_running = false;
    return 0;
}

void TApplication::Terminate() {
    m_terminated = true;
    if (m_running)
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::ShowException(const std::exception& error) {
    ShowBox(FromAnsi(Title), QMessageBox::Critical, AppendPeriod(error.what()));
}

void GuardedCall(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        if (Application)
            Application->ShowException(error);
    }
}

void MessageDlg(const std::string& text, TMsgDlgType kind) {
    if (kind == TMsgDlgType::mtError)
        ShowBox(QStringLiteral("Error"), QMessageBox::Critical, text);
    else
        ShowBox(QStringLiteral("Information"), QMessageBox::Information, text);
}
