#include "Unit1.h"

#include "RepaintAfterAnswer.h"
#include "ShownText.h"

#include <QCloseEvent>
#include <QKeyEvent>

int StepCount = 0;
int PendingAction = 0;
int ReportAction = 0;
int PassCount = 0;
std::string DateStamp;
std::string UseSoftwareBreak;
std::string OutputDir;
bool FirstDateTime = false;

TForm1* Form1 = nullptr;

namespace {
constexpr int kStripWidth = 129;
constexpr int kStatusHeight = 19;

QFont WindowFont() {
    // "MS Sans Serif" 8 pt where it exists; a close sans-serif at the same pixel height elsewhere.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

TLabel* MakeLabel(QWidget* parent, const std::string& caption, int left, int top,
                  bool visible = true) {
    auto* label = new TLabel(parent, caption);
    label->move(left, top);
    label->setVisible(visible);
    return label;
}

TButton* MakeButton(QWidget* parent, const std::string& caption, int left, int top) {
    auto* button = new TButton(parent, caption);
    button->setGeometry(left, top, 75, 25);
    return button;
}
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    SetUpWindow();
    CreateLabels();
    CreateButtons();
    CreateComponents();
    SetFocusOrder();
    Bevel1->lower();
    LayOut();
    Wire();
}

void TForm1::SetUpWindow() {
    // A window with only a close box; it keeps its own task-bar entry so it can be found.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setAutoFillBackground(true);
    setPalette(QPalette(palette().color(QPalette::Button)));
    resize(791, 556);
    SetCaption(kStartCaption);
}

void TForm1::CreateLabels() {
    Bevel1 = new TBevel(this);
    Label1 = MakeLabel(this, "ADCP Serial Number:", 12, 20);
    lblSerial = MakeLabel(this, "unknown", 20, 40);
    Label6 = MakeLabel(this, "ADCP Date, Time:", 8, 68);
    lblDateTime = MakeLabel(this, "unknown", 20, 88);
    Label2 = MakeLabel(this, "Total Error:", 8, 172);
    QFont bold = font();
    bold.setBold(true);
    Label2->setFont(bold);
    lblTotalError = MakeLabel(this, "unknown", 20, 188);
    QFont boldLarger = bold;
    boldLarger.setPixelSize(12);
    lblTotalError->setFont(boldLarger);

    // For assistive technology: each value labelled by its caption, and told what it is.
    Label1->setBuddy(lblSerial);
    Label6->setBuddy(lblDateTime);
    Label2->setBuddy(lblTotalError);
    lblSerial->setAccessibleDescription(QStringLiteral("ADCP serial number"));
    lblDateTime->setAccessibleDescription(QStringLiteral("ADCP date and time"));
    lblTotalError->setAccessibleDescription(QStringLiteral("Total compass error"));

    lblPass = MakeLabel(this, "0", 24, 148, false);
    lblFail = MakeLabel(this, "0", 84, 148, false);
    Label4 = MakeLabel(this, "Label4", 8, 304, false);
    Label10 = MakeLabel(this, "Label10", 20, 260, false);
    Label7 = MakeLabel(this, "Label7", 36, 284, false);
    Label8 = MakeLabel(this, "Label8", 40, 320, false);
    Label9 = MakeLabel(this, "Label9", 44, 368, false);
    Label5 = MakeLabel(this, "Label5", 16, 416, false);
}

void TForm1::CreateButtons() {
    btnTest = MakeButton(this, "E&valuate", 28, 372);
    btnCalibrate = MakeButton(this, "Cali&brate", 28, 412);
    Button1 = MakeButton(this, "&Cancel", 28, 472);
    Button1->Cancel = true;
    Button2 = MakeButton(this, "Button2", 32, 220);
    Button2->setVisible(false);
}

// The port, its watchers, the terminal panel on it, the status bar and the two timers.
void TForm1::CreateComponents() {
    ApdComPort1 = new TApdComPort(this);
    CreateWatchers();
    AdTTYEmulator1 = std::make_unique<TAdTTYEmulator>();
    AdTerminal1 = new TAdTerminal(this);
    AdTerminal1->SetComPort(ApdComPort1);
    AdTerminal1->SetEmulator(AdTTYEmulator1.get());

    StatusBar1 = new TStatusBar(this, "Press \"Evaluate\" to check compass calibration   "
                                      "\"Calibrate\" to begin compass calibration   "
                                      "\"Cancel\" to exit Vantrel");
    StatusBar1->setFocusPolicy(Qt::NoFocus);

    CommTimer = new TTimer(this, false, 2000);
    regtimer = new TTimer(this, false, 500);
}

void TForm1::SetFocusOrder() {
    for (QWidget* w : std::initializer_list<QWidget*>{Label1, lblSerial, Label6, lblDateTime,
                                                      Label2, lblTotalError, Bevel1})
        w->setFocusPolicy(Qt::NoFocus);
    setTabOrder(btnTest, btnCalibrate);
    setTabOrder(btnCalibrate, Button1);
}

TForm1::~TForm1() {
    // The panel goes first: it writes what it still holds to the capture file, and it uses
    // the emulator and the port.
    delete AdTerminal1;
    AdTerminal1 = nullptr;
    ApdComPort1->RemoveReader(&m_heard);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateWatchers() {
    for (const ReplyWatcherSettings& s : kReplyWatchers) {
        TApdDataPacket*& watcher = WatcherOf(s.watcher);
        watcher = new TApdDataPacket(this);
        watcher->StartString = s.startString;
        watcher->EndString = s.endString;
        watcher->IgnoreCase = s.ignoreCase;
        watcher->IncludeStrings = s.includeStrings;
        watcher->TimeOut = s.timeOut;
        watcher->MaxPacketSize = s.maxPacketSize;
        watcher->AutoEnable = true;
        watcher->SetComPort(ApdComPort1);
        watcher->SetEnabled(true);
    }
}

TApdDataPacket*& TForm1::WatcherOf(ReplyWatcher which) {
    switch (which) {
    case ReplyWatcher::Pass:
        return ApdDataPacketPass;
    case ReplyWatcher::Fail:
        return ApdDataPacketFail;
    case ReplyWatcher::Serial:
        return ApdDataPacket1;
    case ReplyWatcher::DateTime:
        break;
    }
    return ApdDataPacketDateTime;
}

void TForm1::Wire() {
    auto guard = [](auto handler) { return [handler] { GuardedCall(handler); }; };
    connect(btnTest, &QPushButton::clicked, this, guard([this] { btnTestClick(); }));
    connect(btnCalibrate, &QPushButton::clicked, this, guard([this] { btnCalibrateClick(); }));
    connect(Button1, &QPushButton::clicked, this, guard([this] { Button1Click(); }));
    ApdComPort1->OnTriggerData = [this](TApdComPort* cp, uint16_t handle) {
        ApdComPort1TriggerData(cp, handle);
    };
    CommTimer->OnTimer = [this] { CommTimerTimer(); };
    ApdDataPacketPass->OnPacket = [this](TApdDataPacket* sender, const char* text, int size) {
        ApdDataPacketPassPacket(sender, text, size);
    };
    ApdDataPacketFail->OnStringPacket = [this](TApdDataPacket* sender, const std::string& text) {
        ApdDataPacketFailStringPacket(sender, text);
    };
    ApdDataPacket1->OnStringPacket = [this](TApdDataPacket* sender, const std::string& text) {
        ApdDataPacket1StringPacket(sender, text);
    };
    ApdDataPacketDateTime->OnStringPacket = [this](TApdDataPacket* sender,
                                                   const std::string& text) {
        ApdDataPacketDateTimeStringPacket(sender, text);
    };
    AdTTYEmulator1->OnProcessChar = [this](TAdTTYEmulator* sender, char c, std::string& with,
                                           TAdEmuCommandList& commands, TAdCharSource source) {
        AdTTYEmulator1ProcessChar(sender, c, with, commands, source);
    };
    regtimer->OnTimer = [this] { regtimerTimer(); };
    connect(
        ApdComPort1, &TApdComPort::LineLostReport, this, [this] { ApdComPort1LineLost(); },
        Qt::DirectConnection);
    ApdComPort1->AddReader(&m_heard);
    // What only shows something waits while the instrument's answer is due: the labels, the
    // status bar, the title and the window's repaints here; the panel's screen by its port.
    AnswerWait* answer = &ApdComPort1->Answer();
    for (TLabel* label : findChildren<TLabel*>(Qt::FindDirectChildrenOnly))
        label->ShowAfterAnswer(answer);
    StatusBar1->ShowAfterAnswer(answer);
    m_showTitle.Follow(answer);
    new RepaintAfterAnswer(this, answer);
}

void TForm1::LayOut() {
    const int height = this->height();
    StatusBar1->setGeometry(0, height - kStatusHeight, width(), kStatusHeight);
    Bevel1->setGeometry(0, 0, kStripWidth, height - kStatusHeight);
    AdTerminal1->setGeometry(kStripWidth, 0, width() - kStripWidth, height - kStatusHeight);
}

void TForm1::SetCaption(const std::string& caption) {
    m_caption = caption;
    // Shown as a label's caption is: not between a command and its answer (the capture start
    // names its file just before its command), since the window system's round trip would
    // hold up the next prompt's command.
    m_showTitle.Run([this] { setWindowTitle(ShownTitle(FromAnsi(m_caption))); });
}

void TForm1::Close() {
    close();
    if (Application)
        Application->Terminate();
}

void TForm1::closeEvent(QCloseEvent* event) {
    event->accept();
    if (Application)
        Application->Terminate();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Keys the focused button did not take: Esc is the Cancel button's, and with a button
    // focused its accelerator letter alone clicks it, as in a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        for (TButton* button : {btnTest, btnCalibrate, Button1}) {
            if (button->Cancel) {
                button->click();
                return;
            }
        }
    }
    if (qobject_cast<TButton*>(focusWidget()) && event->modifiers() == Qt::NoModifier &&
        !event->text().isEmpty()) {
        const QChar letter = event->text().at(0).toUpper();
        for (TButton* button : {btnTest, btnCalibrate, Button1}) {
            if (button->Accelerator() == letter) {
                button->click();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}
