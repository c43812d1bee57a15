#pragma once
// The capture file: received bytes go straight to the operating system, one write call per
// batch and no buffer of our own, so the file holds every batch written as soon as Write
// returns, also if the program is ended abruptly.
//
//   Create(path)   new empty file for reading and writing, held exclusively: an existing
//                  file is emptied only once it is ours; one held by another holder is left
//                  untouched and Create fails
//   Append(path)   the file (created when missing) held exclusively, positioned at its end
//   Write(...)     false on failure, with the system's description in LastError(); the
//                  caller decides whether and how to tell anyone
//   TakeBack(n)    removes the last n bytes written (written ahead, they turned out to come
//                  after the capture's end); false on failure, as Write
//   Close()        closes; no-op when nothing is open (the destructor closes too)
// Create and Append raise EInOutError "Cannot create file "<full path>". <cause>" and leave
// the object closed. The path is a host path; relative ones are made absolute for the message.

#include <cstddef>
#include <cstdint>
#include <string>

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    void Create(const std::string& path);
    void Append(const std::string& path);
    [[nodiscard]] bool Write(const char* data, size_t size);
    bool TakeBack(size_t size);
    void Close();

    bool IsOpen() const;
    const std::string& Path() const { return m_path; } // full path of the open file
    const std::string& LastError() const { return m_lastError; }

private:
    void Open(const std::string& path, bool truncate);

    std::intptr_t m_handle = -1; // descriptor or HANDLE; -1 when closed
    std::string m_path;
    std::string m_lastError;
};
