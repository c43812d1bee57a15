// Program entry: no command line, no environment of its own; exit code 0.
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

namespace {

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    return icon;
}

// The icon's sizes are decoded once the window has been painted: the window system takes the
// icon as well a moment later, and the operator does not wait for it.
class IconAfterFirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [] { QApplication::setWindowIcon(ProgramIcon()); }, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

int main() {
    // Qt wants an argument vector; the program reads none.
    int argc = 1;
    char name[] = "vantrel";
    char* argv[] = {name, nullptr};
    QApplication qtApp(argc, argv);

    TApplication app;
    Application->Initialize();
    Application->Title = "Vantrel";
    Form1 = new TForm1;
    IconAfterFirstPaint icon;
    Form1->installEventFilter(&icon);
    Application->SetMainForm(Form1);
    GuardedCall([] { Form1->FormCreate(); });
    Form1->btnTest->setFocus();
    Application->Run();
    delete Form1;
    return 0;
}
