#include "CaptureReader.h"

#include "Ascii.h"
#include "ReplyWatchers.h"
#include "Strings.h"

#include <algorithm>

CaptureReader::CaptureReader() {
    for (const ReplyWatcherSettings& s : kReplyWatchers)
        m_engine.AddWatcher(s.Config(), true);
    m_engine.SetOnDeliver(
        [this](size_t watcher, const char* data, size_t size) { OnPacket(watcher, data, size); });
    m_engine.PortOpened();
}

void CaptureReader::Feed(const char* data, size_t size) {
    // The watchers are offered text in batches, in list order within a batch, so batches decide
    // which of two packets in one batch is taken. A file keeps no record of the reads its text
    // came in; it is offered as the instrument writes it, a line at a time, and split before
    // each prompt as the port splits it. Time stands still in a file: no packet times out.
    const auto isBreak = [](char c) { return c == '\n' || c == '>'; };
    const char* end = data + size;
    while (data < end) {
        const char* cut = std::find_if(data, end, isBreak);
        if (cut == data && *cut == '>')
            cut = std::find_if(data + 1, end, isBreak);
        if (cut != end && *cut == '\n')
            ++cut;
        ScanCommands(data, static_cast<size_t>(cut - data));
        m_engine.Feed(data, static_cast<size_t>(cut - data), 0);
        data = cut;
    }
}

void CaptureReader::ScanCommands(const char* data, size_t size) {
    for (const char c : std::string_view(data, size)) {
        if (c == '>') {
            m_afterPrompt = true;
            m_command.clear();
        } else if (!m_afterPrompt) {
            continue;
        } else if (c == '\r' || c == '\n') {
            m_afterPrompt = false;
            std::string command = Trim(m_command);
            std::transform(command.begin(), command.end(), command.begin(), AsciiUpper);
            if (command == "AX")
                m_record.routine = Routine::Evaluation;
            else if (command == "AF")
                m_record.routine = Routine::Calibration;
        } else if (m_command.size() < kCommandBytes) {
            m_command.push_back(c);
        } else {
            m_afterPrompt = false; // a long line is no compass command
        }
    }
}

void CaptureReader::OnPacket(size_t watcher, const char* data, size_t size) {
    const std::string_view text(data, size);
    switch (static_cast<ReplyWatcher>(watcher)) {
    case ReplyWatcher::Pass:
        m_record.passReport = true;
        break;
    case ReplyWatcher::Fail:
        m_record.totalError = Trim(text);
        m_record.totalErrorRoutine = m_record.routine;
        break;
    case ReplyWatcher::Serial:
        m_record.serial = std::string(text);
        break;
    case ReplyWatcher::DateTime:
        if (!m_record.clock)
            m_record.clock = Trim(text);
        break;
    }
}
