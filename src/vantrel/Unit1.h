#pragma once
// Unit1: the main window TForm1, its components at their design values, the run state and
// every handler of the program. Handlers are short and read like the operator's procedure;
// the mechanisms live in the platform layer.

#include "Application.h"
#include "ComPort.h"
#include "Controls.h"
#include "DataPacket.h"
#include "ReplyWatchers.h"
#include "Terminal.h"
#include "Timer.h"
#include "TtyEmulator.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

// Run state, shared by the handlers (all on the user-interface thread).
extern int StepCount;     // step the next prompt runs; above 12 the finish
extern int PendingAction; // routine asked for and not started: 0 none, 1 evaluate, 2 calibrate
extern int ReportAction;  // routine whose total-error report is awaited
extern int PassCount;
extern std::string DateStamp;
extern std::string UseSoftwareBreak;
extern std::string OutputDir;
extern bool FirstDateTime;
constexpr int StepClosing = 22;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    std::string Caption() const { return m_caption; }
    void SetCaption(const std::string& caption);
    void Close();

    // Visible controls.
    TBevel* Bevel1;
    TLabel* Label1;
    TLabel* lblSerial;
    TLabel* Label6;
    TLabel* lblDateTime;
    TLabel* Label2;
    TLabel* lblTotalError;
    TButton* btnTest;
    TButton* btnCalibrate;
    TButton* Button1;
    TAdTerminal* AdTerminal1;
    TStatusBar* StatusBar1;
    // Hidden holders.
    TLabel* lblPass;
    TLabel* lblFail;
    TLabel* Label4;
    TLabel* Label10;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TLabel* Label5;
    TButton* Button2;
    // Components.
    TApdComPort* ApdComPort1;
    TApdDataPacket* ApdDataPacketPass;
    TApdDataPacket* ApdDataPacketFail;
    TApdDataPacket* ApdDataPacket1;
    TApdDataPacket* ApdDataPacketDateTime;
    TTimer* CommTimer;
    TTimer* regtimer;
    std::unique_ptr<TAdTTYEmulator> AdTTYEmulator1;

    // Handlers.
    void FormCreate();
    void regtimerTimer();
    void btnTestClick();
    void btnCalibrateClick();
    void ApdComPort1TriggerData(TApdComPort* CP, uint16_t TriggerHandle);
    void CommTimerTimer();
    void Button1Click();
    void ApdDataPacketPassPacket(TApdDataPacket* Sender, const char* Data, int Size);
    void ApdDataPacketFailStringPacket(TApdDataPacket* Sender, const std::string& Data);
    void ApdDataPacket1StringPacket(TApdDataPacket* Sender, const std::string& Data);
    void ApdDataPacketDateTimeStringPacket(TApdDataPacket* Sender, const std::string& Data);
    void AdTTYEmulator1ProcessChar(TAdTTYEmulator* Sender, char Character, std::string& ReplaceWith,
                                   TAdEmuCommandList& Commands, TAdCharSource CharSource);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetUpWindow();
    void CreateLabels();
    void CreateButtons();
    void CreateComponents();
    void SetFocusOrder();
    void Wire();
    void LayOut();
    void CreateWatchers();
    TApdDataPacket*& WatcherOf(ReplyWatcher which);
    std::string CaptureFileName() const;
    void WakeUp();
    void Send(const std::string& text);
    void RestartWatchdog(int interval);
    void StopWatchdog();
    void StartRun(int action); // Evaluate (1) or Calibrate (2)
    void RunStep(int step);
    void SetUpStep(const char* command, int watchdog);
    void StartRoutine();
    void CaptureStart();
    void Finish();
    void ApdComPort1LineLost();
    std::string PortText() const;
    std::string CommErrorHelp() const;
    std::string OutputDirHelp() const;

    // Counts what the line brings; only the watchdog's message reads it.
    struct LineCount : PortReader {
        uint64_t bytes = 0;
        void PortData(const char* /*data*/, size_t size) override { bytes += size; }
    };

    static constexpr const char* kStartCaption = "Vantrel  Version 1.00";

    std::string m_caption;
    AfterAnswer m_showTitle;
    bool m_commErrorShown = false;
    bool m_captureRefused = false; // this press's capture start was refused: the run waits
    bool m_capturing = false;      // the run's capture file is open
    LineCount m_heard;
    uint64_t m_heardAtWakeUp = 0;
    int m_prompts = 0;
    int m_promptsAtWakeUp = 0;
    std::string m_lastSent;
};

extern TForm1* Form1;
