#include "Application.h"

#include "Ansi.h"
#include "ShownText.h"
#include "Strings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>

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

// A box that keeps its rows as BoxRows laid them out. Qt's own box wraps its text at its
// own width once the text is wider than half the screen, and would so break a long path or a
// command at a "/" or a "-"; here the rows are made to fit, and only a row holding one unit
// wider than that (a long path) widens the box, up to the screen.
class RowBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label || !label->wordWrap())
            return;
        label->setWordWrap(false);
        layout()->activate();
        const QSize want = layout()->totalMinimumSize();
        setFixedSize(std::max(width(), want.width()), std::max(height(), want.height()));
        CentreOnScreen(this);
    }
};

// What the box's frame, icon and margins take beside its text.
int TextOverhead(QMessageBox& box, const QFontMetrics& metrics) {
    const QString probe(40, QLatin1Char('M'));
    box.setText(probe);
    box.layout()->activate();
    return std::max(0, box.layout()->totalMinimumSize().width() - metrics.horizontalAdvance(probe));
}

void ShowBox(const QString& caption, QMessageBox::Icon icon, const std::string& text) {
    RowBox box(icon, caption, QString(), QMessageBox::NoButton);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1920;
    const int overhead = TextOverhead(box, metrics);
    // Qt's box wraps beyond half the screen, at most 500 pixels; rows that fit that keep it
    // from wrapping at all.
    const int width = std::max(1, std::min(screenWidth / 2, 500) - overhead);
    const int widest = std::max(width, screenWidth - overhead - 2 * metrics.averageCharWidth());
    box.setText(BoxRows(ShownText(FromAnsiLines(text), metrics, true), metrics, width, widest));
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
