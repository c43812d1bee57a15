/*
 * Judges a capture while its bytes stream through: Feed hands blocks to the reader and notes NUL
 * bytes, Settled tells the caller when to stop, and Verdict turns the state reached into a capture
 * or a Problem.
 */
#include "Files.h"

#include <cstring>

std::string MissingFolderText(const std::string& folder) {
    return "cannot write: the folder " + folder +
           " does not exist; make it first, or name a file in a folder that exists";
}

std::string NotAFolderText(const std::string& folder) {
    return "cannot write: " + folder + " is not a folder";
}

bool IsCaptureName(std::string_view name) {
    constexpr std::string_view kHead = "Vantrel.", kTail = ".txt";
    // Strictly longer, so something must stand between the two: "Vantrel..txt" (12 = 8 + 4) is
    // refused.
    return name.size() > kHead.size() + kTail.size() && name.substr(0, kHead.size()) == kHead &&
           name.substr(name.size() - kTail.size()) == kTail;
}

void CaptureReading::Feed(const char* data, size_t size) {
    // The binary test is made at the window's end exactly, however the bytes come in.
    if (m_total < kBinaryWindow && size > kBinaryWindow - m_total) {
        // With 60000 bytes taken, a 10000-byte block is cut after 5536; the rest is dropped if
        // that settles it.
        const size_t head = static_cast<size_t>(kBinaryWindow - m_total);
        Feed(data, head);
        data += head;
        size -= head;
    }
    if (size == 0 || Settled())
        return;
    m_nul = m_nul || std::memchr(data, 0, size) != nullptr;
    m_reader.Feed(data, size);
    m_total += size;
}

bool CaptureReading::Settled() const {
    return m_total > kMaxBytes ||
           (m_total >= kBinaryWindow && m_nul && !m_reader.Result().AnyPacket());
}

ReadResult CaptureReading::Verdict(CaptureFile file) const {
    if (m_total > kMaxBytes)
        return Problem{file.path, std::string(kTooLarge)};
    file.record = m_reader.Result();
    // One reply outweighs any NUL byte, so this comes before the binary test.
    if (file.record.AnyPacket())
        return file;
    if (m_total == 0)
        return Problem{file.path, "empty file, not a capture"};
    // Also reached by files shorter than the window, which Settled never calls binary.
    if (m_nul)
        return Problem{file.path, "binary data, not a capture"};
    return Problem{file.path, "no serial number, clock reading, total error or pass report in it: "
                              "not a capture"};
}
