// The start-up and idle benchmarks' peer: the least a Qt program of the same build does to put
// a window of the program's size with a line of text on the screen (so that, like any window
// that shows text, it loads the font database).
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("ADCP Serial Number:"));
    window.setWindowTitle(QStringLiteral("Vantrel"));
    window.resize(791, 556);
    window.show();
    return QApplication::exec();
}
