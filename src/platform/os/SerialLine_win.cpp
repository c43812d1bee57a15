#include "SerialLine.h"

#include "Exceptions.h"
#include "HostPaths.h"
#include "SystemMessage.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD kQueueSize = 4096;
// Bytes handed to the driver get this long to leave at a close, as a POSIX close drains.
constexpr DWORD kDrainMs = 2000;

bool IsValid(HANDLE handle) {
    return handle != nullptr && reinterpret_cast<std::intptr_t>(handle) != -1;
}

SerialLine::Result Lost(DWORD error) {
    SerialLine::Result result;
    result.lost = true;
    result.reason = SystemMessage(error);
    return result;
}

SerialLine::Result Moved(DWORD bytes) {
    SerialLine::Result result;
    result.bytes = bytes;
    result.wouldBlock = bytes == 0;
    return result;
}

void Configure(HANDLE handle, int baud) {
    // Queue sizes are a request the driver may round or ignore.
    SetupComm(handle, kQueueSize, kQueueSize);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        throw EAPDException(SystemMessage(GetLastError()));
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // A framing or overrun error must not stop all further reads and writes.
    dcb.fAbortOnError = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!SetCommState(handle, &dcb))
        throw EAPDException(SystemMessage(GetLastError()));
    // A driver may take a rate it cannot make and run at another (Wine on a pseudo-terminal
    // falls back to 38400): a line at the wrong rate only garbles, so it is refused.
    DCB set{};
    set.DCBlength = sizeof set;
    if (GetCommState(handle, &set) && set.BaudRate != dcb.BaudRate)
        throw EAPDException("Unsupported baud rate " + std::to_string(baud));
    // A read returns at once with what the driver holds; with nothing there it waits for the
    // first byte and returns with it (the one-byte read kept pending while idle, see Read).
    // Writes have no limit.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!SetCommTimeouts(handle, &timeouts))
        throw EAPDException(SystemMessage(GetLastError()));
    // A virtual port may have no modem lines; that is not an error.
    EscapeCommFunction(handle, SETDTR);
    EscapeCommFunction(handle, SETRTS);
}

} // namespace

// Opened for overlapped I/O so that a write never holds the caller: one write at a time is
// in the driver's hands, from a buffer of our own that lives until it completes.
struct SerialLine::Port {
    Port() {
        read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        write.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Port() {
        if (writing) {
            if (WaitForSingleObject(write.hEvent, kDrainMs) != WAIT_OBJECT_0)
                CancelIo(handle);
            DWORD done = 0;
            GetOverlappedResult(handle, &write, &done, TRUE);
        }
        if (waiting) {
            CancelIoEx(handle, &wait);
            DWORD done = 0;
            GetOverlappedResult(handle, &wait, &done, TRUE);
        }
        if (IsValid(handle))
            CloseHandle(handle);
        if (read.hEvent)
            CloseHandle(read.hEvent);
        if (write.hEvent)
            CloseHandle(write.hEvent);
        if (wait.hEvent)
            CloseHandle(wait.hEvent);
        if (claim)
            CloseHandle(claim); // last: the port is free only once its handle is closed
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    HANDLE claim = nullptr; // the port's name, held while open
    HANDLE handle = nullptr;
    OVERLAPPED read{};
    OVERLAPPED write{};
    std::vector<char> sending; // the bytes of the write in flight
    bool writing = false;
    OVERLAPPED wait{}; // the one-byte read pending while nothing is there; its event is ReadEvent
    char first = 0;    // where that read puts the byte it waited for
    bool waiting = false;
};

namespace {
// Windows has no lock files; the folder is only kept so that the interface is the same.
std::string g_lockDirectory;
} // namespace

void SerialLine::SetLockDirectory(const std::string& directory) {
    g_lockDirectory = directory;
}

const std::string& SerialLine::LockDirectory() {
    return g_lockDirectory;
}

namespace {

// Leaves a one-byte read pending, whose event is signalled when a byte arrives or the line
// fails; one that ends at once has signalled already. Its result is taken by the next Read.
DWORD Arm(HANDLE handle, OVERLAPPED& wait, char& first, bool& waiting) {
    if (!ReadFile(handle, &first, 1, nullptr, &wait) && GetLastError() != ERROR_IO_PENDING)
        return GetLastError();
    waiting = true;
    return ERROR_SUCCESS;
}

} // namespace

SerialLine::SerialLine() = default;

SerialLine::~SerialLine() = default;

void SerialLine::Open(int comNumber, int baud) {
    Close();
    if (!ComPortExists(comNumber))
        throw EAPDException("ie_BadId - Specified comport doesn't exist");
    const std::string device = ComDevicePath(comNumber);
    auto port = std::make_unique<Port>();
    if (!port->read.hEvent || !port->write.hEvent || !port->wait.hEvent)
        throw EAPDException(SystemMessage(GetLastError()));
    // Serial drivers refuse a second opener themselves, but not every driver does (a virtual
    // port, Wine's ports): a named object per port refuses a second opener of ours as well.
    const std::string claimName = "Global\\Vantrel COM" + std::to_string(comNumber);
    port->claim = CreateMutexA(nullptr, FALSE, claimName.c_str());
    if (!port->claim)
        throw EAPDException(SystemMessage(GetLastError()));
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        throw EAPDException("ie_Open - device already open");
    // No sharing: a port that another holder has open is refused.
    port->handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (!IsValid(port->handle)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw EAPDException("ie_Open - device already open");
        throw EAPDException(SystemMessage(error));
    }
    Configure(port->handle, baud);
    if (const DWORD error = Arm(port->handle, port->wait, port->first, port->waiting))
        throw EAPDException(SystemMessage(error));
    m_port = std::move(port);
    m_device = device;
    m_target = device;
}

void SerialLine::Close() {
    m_port.reset();
    m_device.clear();
    m_target.clear();
}

SerialLine::Result SerialLine::Read(char* buffer, size_t size) {
    if (size == 0)
        return {};
    if (!m_port)
        return Lost(ERROR_INVALID_HANDLE);
    Port& port = *m_port;
    DWORD got = 0;
    if (port.waiting) {
        DWORD done = 0;
        if (!GetOverlappedResult(port.handle, &port.wait, &done, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE)
                return Moved(0);
            port.waiting = false;
            return Lost(error);
        }
        port.waiting = false;
        if (done == 1)
            buffer[got++] = port.first;
    }
    // Then only what the driver already holds is asked for, so this read ends at once.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port.handle, &errors, &status))
        return got > 0 ? Moved(got) : Lost(GetLastError());
    if (status.cbInQue > 0 && got < size) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(size - got, status.cbInQue));
        if (!ReadFile(port.handle, buffer + got, want, nullptr, &port.read)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return got > 0 ? Moved(got) : Lost(error);
        }
        DWORD done = 0;
        if (!GetOverlappedResult(port.handle, &port.read, &done, TRUE))
            return got > 0 ? Moved(got) : Lost(GetLastError());
        got += done;
    }
    if (got > 0)
        return Moved(got);
    // Nothing there: the next byte is waited for by a pending read, not by polling.
    if (const DWORD error = Arm(port.handle, port.wait, port.first, port.waiting))
        return Lost(error);
    return Moved(0);
}

SerialLine::Result SerialLine::Write(const char* data, size_t size) {
    if (size == 0)
        return {};
    if (!m_port)
        return Lost(ERROR_INVALID_HANDLE);
    Port& port = *m_port;
    DWORD done = 0;
    if (port.writing) {
        if (!GetOverlappedResult(port.handle, &port.write, &done, FALSE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_INCOMPLETE)
                return Moved(0);
            port.writing = false;
            return Lost(error);
        }
        // With no write time-out a write ends when all of it has gone, or fails.
        port.writing = false;
    }
    port.sending.assign(data, data + std::min<size_t>(size, kQueueSize));
    const DWORD count = static_cast<DWORD>(port.sending.size());
    if (WriteFile(port.handle, port.sending.data(), count, nullptr, &port.write)) {
        if (!GetOverlappedResult(port.handle, &port.write, &done, FALSE))
            return Lost(GetLastError());
        return Moved(done);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return Lost(error);
    // The driver has the bytes and sends them while the caller goes on.
    port.writing = true;
    return Moved(count);
}

void SerialLine::SetBreak(bool on) {
    if (!m_port)
        return;
    if (on)
        SetCommBreak(m_port->handle);
    else
        ClearCommBreak(m_port->handle);
}

std::intptr_t SerialLine::ReadEvent() const {
    return m_port ? reinterpret_cast<std::intptr_t>(m_port->wait.hEvent) : -1;
}

std::intptr_t SerialLine::NativeHandle() const {
    return m_port ? reinterpret_cast<std::intptr_t>(m_port->handle) : -1;
}
