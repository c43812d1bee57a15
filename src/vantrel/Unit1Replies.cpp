// What the instrument reports: the pass report, the total error, the serial number, the clock;
// and how the terminal shows two of its control codes.
#include "Unit1.h"

#include "Strings.h"

// Whatever step the run has reached, 13 makes RunStep call Finish at the next ">" prompt, which
// closes the capture and names the saved file. Prompts after that count on from 14 and reach
// Finish again, which returns at once because the capture is off.
void TForm1::ApdDataPacketPassPacket(TApdDataPacket* /*Sender*/, const char* /*Data*/,
                                     int /*Size*/) {
    StepCount = 13;
    PendingAction = 0;
    ++PassCount;
    lblPass->SetCaption(std::to_string(PassCount));
}

// ReportAction is set by StartRoutine, 1 for an evaluation and 2 for a calibration. It is still 0
// until the first routine starts, and then a total error changes the label alone.
void TForm1::ApdDataPacketFailStringPacket(TApdDataPacket* /*Sender*/, const std::string& Data) {
    const std::string T = Trim(Data);
    lblTotalError->SetCaption(T);
    if (ReportAction == 1) {
        StatusBar1->SetPanelText("Compass Evaluation Complete. Total Error " + T);
        MessageDlg("Compass Evaluation Complete. \rTotal Error " + T, TMsgDlgType::mtInformation);
    }
    if (ReportAction == 2) {
        StatusBar1->SetPanelText("Compass Calibration Complete.   Total Error " + T +
                                 "  Identified and Corrected." +
                                 " Please Evaluate Compass to Ensure Acceptable Calibration");
        MessageDlg("Compass Calibration Complete. \rTotal Error " + T +
                       " Identified and Corrected." + "\r" +
                       "Please Evaluate Compass to Ensure Acceptable Calibration",
                   TMsgDlgType::mtInformation);
    }
}

void TForm1::ApdDataPacket1StringPacket(TApdDataPacket* /*Sender*/, const std::string& Data) {
    lblSerial->SetCaption(Data);
}

void TForm1::ApdDataPacketDateTimeStringPacket(TApdDataPacket* /*Sender*/,
                                               const std::string& Data) {
    // The flag is raised once, in FormCreate, and drops after the first reading, so later clock
    // replies change neither the label nor DateStamp. CaptureFileName relies on that: a restarted
    // run gets the same stem and can go on in its open file.
    if (FirstDateTime) {
        const std::string T = Trim(Data);
        lblDateTime->SetCaption(T);
        DateStamp = FilterS(FilterS(FilterS(T.substr(0, 255), "/"), ":"), ",");
    }
    FirstDateTime = false;
}

void TForm1::AdTTYEmulator1ProcessChar(TAdTTYEmulator* /*Sender*/, char Character,
                                       std::string& ReplaceWith, TAdEmuCommandList& /*Commands*/,
                                       TAdCharSource /*CharSource*/) {
    if (Character == 16)
        ReplaceWith = ">";
    if (Character == 17)
        ReplaceWith = "<";
}
