// Program entry: no command line, no environment of its own; exit code 0.
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

int main() {
    // Qt wants an argument vector; the program reads none.
    int argc = 1;
    char name[] = "vantrel";
    char* argv[] = {name, nullptr};
    QApplication qtApp(argc, argv);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    TApplication app;
    Application->Initialize();
    Application->Title = "Vantrel";
    Form1 = new TForm1;
    Application->SetMainForm(Form1);
    GuardedCall([] { Form1->FormCreate(); });
    Form1->btnTest->setFocus();
    Application->Run();
    delete Form1;
    return 0;
}
