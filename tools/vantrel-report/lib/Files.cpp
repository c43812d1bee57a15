#include "Files.h"

#include <cstring>

bool IsCaptureName(std::string_view name) {
    constexpr std::string_view kHead = "Vantrel.", kTail = ".txt";
    return name.size() > kHead.size() + kTail.size() && name.substr(0, kHead.size()) == kHead &&
           name.substr(name.size() - kTail.size()) == kTail;
}

void CaptureReading::Feed(const char* data, size_t size) {
    m_nul = m_nul || std::memchr(data, 0, size) != nullptr;
    m_reader.Feed(data, size);
    m_total += size;
}

ReadResult CaptureReading::Verdict(CaptureFile file) const {
    file.record = m_reader.Result();
    if (file.record.AnyPacket())
        return file;
    if (m_total == 0)
        return Problem{file.path, "empty file, not a capture"};
    if (m_nul)
        return Problem{file.path, "binary data, not a capture"};
    return Problem{file.path, "no serial number, clock reading, total error or pass report in it: "
                              "not a capture"};
}
