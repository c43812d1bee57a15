/*
 * Runs gnuplot as a child process on Windows and collects its charts or its complaint. RunGnuplot
 * looks for the program first, so that nothing is made on disk when it is missing, then makes the
 * folder, writes the script, starts the child, reads its messages, waits for it and reads the
 * charts. The first step that fails puts its text in the result and ends the run. Handle and
 * TempFolder release what they own on each way out.
 */
#include "Gnuplot.h"

#include "SystemMessage.h"
#include "WinText.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

constexpr char kMissing[] =
    "gnuplot is not installed, or its folder is not on PATH (gnuplot.exe was looked for in each "
    "folder of PATH). Install gnuplot for Windows and add its bin folder to PATH, or write the "
    "report without --html";

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE while an unset handle is nullptr;
    // folding the two leaves one value to test for.
    explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    void Close() {
        if (h != nullptr)
            CloseHandle(h);
        h = nullptr;
    }
};

// The private folder, removed with everything in it when this goes.
struct TempFolder {
    std::wstring path; // empty: none was made
    ~TempFolder() {
        if (path.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path), ignored);
    }
};

std::string MakeFolder(TempFolder& folder) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    // A result above MAX_PATH is the size that would be needed, not a length, and temp then holds
    // no path.
    if (n == 0 || n > MAX_PATH)
        return "cannot find the folder for temporary files: " + SystemMessage(GetLastError());
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = std::wstring(temp, n) + L"vantrel-report-";
        // std::size counts the terminating zero, so 37 - 1 leaves the 36 real characters to pick
        // from.
        for (int i = 0; i < 6; ++i)
            path += kChars[random() % (std::size(kChars) - 1)];
        if (CreateDirectoryW(path.c_str(), nullptr)) {
            folder.path = path;
            return {};
        }
        // Only a name already taken is worth another try; any other reason would most likely meet
        // the next name too.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return "cannot make a temporary folder for the charts: " + SystemMessage(GetLastError());
}

std::string WriteScript(const std::wstring& path, const std::string& script) {
    // CREATE_NEW refuses a file that is already there. Nothing is shared while the handle is open,
    // so gnuplot can read the script only because the handle closes on return, before Start is
    // called.
    const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file.h == nullptr)
        return "cannot make a temporary file for the charts: " + SystemMessage(GetLastError());
    if (!WriteFile(file.h, script.data(), static_cast<DWORD>(script.size()), &written, nullptr) ||
        written != script.size())
        return "cannot write the chart's script to " + Utf8(path);
    return {};
}

// gnuplot.exe in a folder of PATH, the first found; empty when none has it. Only PATH is
// searched: the system's own search would try the current folder first.
std::wstring FindGnuplot() {
    // Without a buffer the call returns the size with the terminating zero; the second call
    // returns the length without it, so the resize drops that zero.
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0)
        return {};
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    // For "C:\a;D:\b", 9 characters long, the first entry ends at 4 and the second starts at 5 and
    // ends at 9; start is then 10 and the loop stops.
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        // An entry may be quoted, for instance because it holds spaces; the quotes are not part of
        // the folder's name.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        // Only full paths: a relative entry would depend on the current folder.
        if (folder.size() < 3 || !(folder[1] == L':' || (folder[0] == L'\\' && folder[1] == L'\\')))
            continue;
        // "C:\bin" and "C:\bin\" both lead to "C:\bin\gnuplot.exe".
        if (folder.back() != L'\\' && folder.back() != L'/')
            folder += L'\\';
        const std::wstring exe = folder + L"gnuplot.exe";
        const DWORD attributes = GetFileAttributesW(exe.c_str());
        // A folder that happens to be called gnuplot.exe does not count.
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return exe;
    }
    return {};
}

struct Gnuplot {
    Handle process;
    Handle output; // read end of its standard output and error, which share one pipe
};

// gnuplot on the script, in the folder, with no input.
std::string Start(const std::wstring& folder, const std::wstring& exe, Gnuplot& gnuplot) {
    // Handles made with these attributes can be inherited, which the child needs for its standard
    // streams.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return "cannot start gnuplot: " + SystemMessage(GetLastError());
    // The caller's Gnuplot owns the read end from here on, so the error returns below need not
    // close it.
    gnuplot.output.h = readEnd;
    // Closes this process's write end on return. If it stayed open, the read loop in Messages
    // would wait forever after gnuplot had ended.
    const Handle childEnd(writeEnd);
    // CreatePipe made both ends inheritable, but the read end belongs to this process alone.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.h;
    startup.hStdOutput = childEnd.h;
    startup.hStdError = childEnd.h;
    // Only the pipe's end and NUL go to gnuplot, whatever else this process holds.
    HANDLE handed[] = {childEnd.h, nul.h};
    SIZE_T size = 0;
    // This first call is expected to fail: it only sets size to the bytes the list needs. The
    // string then serves as raw storage for the list and has to live until CreateProcessW has used
    // it.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string attributes(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (nul.h == nullptr || !InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed,
                                   sizeof handed, nullptr, nullptr))
        return "cannot start gnuplot: " + SystemMessage(GetLastError());
    STARTUPINFOEXW startupEx{};
    startupEx.StartupInfo = startup;
    // The larger size, together with EXTENDED_STARTUPINFO_PRESENT, tells CreateProcessW that an
    // attribute list follows the plain structure.
    startupEx.StartupInfo.cb = sizeof startupEx;
    startupEx.lpAttributeList = list;
    // The quotes keep a path with spaces in one piece, and charts.gp can be relative because the
    // child starts in the private folder. CreateProcessW may write into this buffer, so it cannot
    // be a constant.
    std::wstring commandLine = L"\"" + exe + L"\" charts.gp";
    PROCESS_INFORMATION started{};
    const bool ok = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   folder.c_str(), &startupEx.StartupInfo, &started) != 0;
    // Taken before the clean-up below, which may change the last error.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!ok)
        return "cannot start gnuplot (" + Utf8(exe) + "): " + SystemMessage(error);
    // Only the process handle is needed later, for the wait and the exit code; closing the
    // thread's does not stop the thread.
    CloseHandle(started.hThread);
    gnuplot.process.h = started.hProcess;
    return {};
}

// Its messages to their end (the charts go to files: the pipe carries only messages). The pipe
// ends when gnuplot, the only other holder of its write end, does.
std::string Messages(const Gnuplot& gnuplot) {
    std::string messages;
    char buf[1 << 15];
    DWORD n = 0;
    // ReadFile fails with a broken pipe once the last write end is closed, so failure is the
    // normal end here and is not reported.
    while (ReadFile(gnuplot.output.h, buf, sizeof buf, &n, nullptr) && n > 0)
        messages.append(buf, n);
    return messages;
}

bool EndedWell(const Gnuplot& gnuplot) {
    DWORD code = 1;
    // The pipe can end a little before the process does, and until then the exit code would read
    // as still active; hence the wait comes first.
    return WaitForSingleObject(gnuplot.process.h, INFINITE) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(gnuplot.process.h, &code) && code == 0;
}

std::vector<std::string> ReadCharts(const std::wstring& folder, size_t charts) {
    std::vector<std::string> texts;
    for (size_t i = 1; i <= charts; ++i) {
        std::ifstream in(std::filesystem::path(folder + L"\\chart-" + std::to_wstring(i) + L".svg"),
                         std::ios::binary);
        // A chart that was not written gives an empty text, which keeps the later charts at their
        // own places.
        texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return texts;
}

} // namespace

GnuplotResult RunGnuplot(const std::string& script, size_t charts) {
    GnuplotResult result;
    const std::wstring exe = FindGnuplot();
    if (exe.empty()) {
        result.error = kMissing;
        return result;
    }
    TempFolder folder;
    if (!(result.error = MakeFolder(folder)).empty())
        return result;
    if (!(result.error = WriteScript(folder.path + L"\\charts.gp", script)).empty())
        return result;
    Gnuplot gnuplot;
    if (!(result.error = Start(folder.path, exe, gnuplot)).empty())
        return result;
    // Read before the wait: gnuplot would block on a full pipe and never end. Once it has ended,
    // its hold on the private folder as current folder is gone too, and Windows can remove the
    // folder.
    const std::string messages = Messages(gnuplot);
    if (!EndedWell(gnuplot)) {
        result.error = GnuplotFailure(messages);
        return result;
    }
    result.charts = ReadCharts(folder.path, charts);
    result.ok = true;
    return result;
}
