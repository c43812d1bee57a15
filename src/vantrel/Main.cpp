// Program entry: no environment of its own, no command line but --help and --version (printed
// before any window or display is needed); every other argument is ignored. Exit code 0.
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kHelp = R"(Usage: vantrel [--help | --version]
Evaluates and calibrates the compass of an ADCP over its serial line.

Vantrel has no settings of its own: it reads the instrument's serial port, baud rate, break
method and output directory from the host software's settings. On Linux these live in a
Wine-style prefix, $WINEPREFIX or else ~/.wine: user.reg holds the settings and
dosdevices/comN links COM port N to its device. Write them with vantrel-setup(1):
  vantrel-setup --port /dev/ttyUSB0 --baud 115200 --output ~/ADCP
One prefix per instrument: WINEPREFIX=~/adcp-boat-a vantrel
Other arguments are ignored. See vantrel(1).
)";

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

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vantrel %s\n", VANTREL_VERSION);
            return 0;
        }
    }
    // Qt wants an argument vector; it gets none of ours.
    int qtArgc = 1;
    char name[] = "vantrel";
    char* qtArgv[] = {name, nullptr};
    QApplication qtApp(qtArgc, qtArgv);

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
