#include "Files.h"

#include "SystemMessage.h"
#include "WinText.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

namespace {

// A handle closed when it goes out of scope.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (Ok())
            CloseHandle(h);
    }
    bool Ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

std::string LastError() {
    return SystemMessage(GetLastError());
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opened to be looked at, not read or written; `follow` false opens a link itself.
HANDLE OpenToLookAt(const std::wstring& path, bool follow) {
    return CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// A device (NUL, CON) has none.
std::optional<FileId> IdOfPath(const std::string& path, bool follow) {
    const Handle file(OpenToLookAt(Utf16(path), follow));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.Ok() || !GetFileInformationByHandle(file.h, &info))
        return std::nullopt;
    return IdOf(info);
}

// The path the system gives for an open file or folder, links resolved; `prefixed` keeps the
// "\\?\" form, in which a name is taken as it is written and no length limit applies.
std::wstring FinalPath(HANDLE file, bool prefixed) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(n);
    }
    if (prefixed)
        return path;
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

struct Finder {
    std::vector<FoundFile> files;
    std::vector<Problem>& problems;
    std::set<FileId> seen;

    void AddFile(FoundFile file) {
        // A file that cannot be looked at is still listed: reading it reports why. One found
        // while walking is looked at itself, a link not followed.
        if (const auto id = IdOfPath(file.path, file.walked == 0); id && !seen.insert(*id).second)
            return;
        files.push_back(std::move(file));
    }

    void Walk(const std::string& folder, size_t walked) {
        const char last = folder.empty() ? '\\' : folder.back();
        const std::string base =
            last == '\\' || last == '/' || last == ':' ? folder : folder + '\\';
        WIN32_FIND_DATAW found{};
        const HANDLE find = FindFirstFileExW(Utf16(base + '*').c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            problems.push_back({folder, "cannot read folder: " + LastError()});
            return;
        }
        std::vector<std::string> filesHere, folders;
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::string path = base + Utf8(name);
            // Links and junctions to folders are not followed, so no loop; a link named like a
            // capture is listed, and reading it names it.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    folders.push_back(path);
            } else if (IsCaptureName(Utf8(name))) {
                filesHere.push_back(path);
            }
        } while (FindNextFileW(find, &found));
        const DWORD end = GetLastError();
        FindClose(find);
        if (end != ERROR_NO_MORE_FILES)
            problems.push_back({folder, "cannot read folder: " + SystemMessage(end)});
        std::sort(filesHere.begin(), filesHere.end());
        std::sort(folders.begin(), folders.end());
        for (const std::string& p : filesHere)
            AddFile({p, walked + 1});
        for (const std::string& p : folders)
            Walk(p, walked + 1);
    }
};

// A link: a symbolic link, a junction or another reparse point that names a file elsewhere.
bool IsLink(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

HANDLE OpenToRead(const std::string& path, bool follow) {
    // A device or pipe is opened without waiting, and refused before anything is read.
    return CreateFileW(
        Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_SEQUENTIAL_SCAN | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// The page links to a capture by its path with its folder resolved, the file's own name as
// named: a link is not resolved to where it leads.
std::string RealPath(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    const Handle dir(OpenToLookAt(Utf16(folder), true));
    const std::wstring real = dir.Ok() ? FinalPath(dir.h, false) : std::wstring();
    if (real.empty())
        return {};
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return Utf8(real) + (real.back() == L'\\' ? "" : "\\") + name;
}

std::time_t TimeOf(const FILETIME& written) {
    constexpr std::int64_t kFrom1601 = 11644473600LL; // seconds from 1601 to 1970
    const std::uint64_t ticks =
        (std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
    return static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000) - kFrom1601);
}

} // namespace

std::vector<FoundFile> FindCaptures(const std::vector<std::string>& paths,
                                    std::vector<Problem>& problems) {
    Finder finder{{}, problems, {}};
    for (const std::string& path : paths) {
        const DWORD attributes = GetFileAttributesW(Utf16(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (IsMissing(GetLastError()))
                problems.push_back({path, "no such file or folder"});
            else
                finder.AddFile({path, 0}); // reading it says why
            continue;
        }
        // A folder named on the command line is searched even when it is a link.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            finder.Walk(path, 0);
        else
            finder.AddFile({path, 0});
    }
    return std::move(finder.files);
}

ReadResult ReadCapture(const FoundFile& found) {
    const std::string& path = found.path;
    // One found while walking is opened itself, not what a link names; a reparse point that is
    // no link (a deduplicated or cloud file) is then read as the system gives it, and only if it
    // is still the same file.
    const bool walked = found.walked != 0;
    Handle file(OpenToRead(path, !walked));
    if (!file.Ok())
        return Problem{path, "cannot open: " + LastError()};
    BY_HANDLE_FILE_INFORMATION info{};
    if (walked && IsLink(file.h))
        return Problem{path, std::string(kLinkNotFollowed)};
    if (walked && GetFileInformationByHandle(file.h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        Handle again(OpenToRead(path, true));
        BY_HANDLE_FILE_INFORMATION now{};
        if (!again.Ok() || !GetFileInformationByHandle(again.h, &now) || IdOf(now) != IdOf(info))
            return Problem{path, "cannot open: it changed while it was opened"};
        std::swap(file.h, again.h);
    }
    if (GetFileType(file.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return Problem{path, "not a regular file"};
    if ((std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) > CaptureReading::kMaxBytes)
        return Problem{path, std::string(kTooLarge)};

    CaptureFile capture;
    capture.path = path;
    capture.realPath = RealPath(path);
    capture.written = TimeOf(info.ftLastWriteTime);
    CaptureReading reading;
    static thread_local char buf[1 << 16];
    while (!reading.Settled()) {
        DWORD n = 0;
        if (!ReadFile(file.h, buf, sizeof buf, &n, nullptr))
            return Problem{path, "cannot read: " + LastError()};
        if (n == 0)
            break;
        reading.Feed(buf, n);
    }
    return reading.Verdict(std::move(capture));
}

std::set<FileId> FileIds(const std::vector<FoundFile>& files) {
    std::set<FileId> ids;
    for (const FoundFile& file : files)
        if (const auto id = IdOfPath(file.path, file.walked == 0))
            ids.insert(*id);
    return ids;
}

std::string OutputIsAnInput(const std::string& path, const std::set<FileId>& inputs) {
    for (const bool follow : {true, false})
        if (const auto id = IdOfPath(path, follow); id && inputs.count(*id) != 0)
            return std::string(kOutputIsAnInput);
    return {};
}

namespace {

std::string WriteAllTo(HANDLE file, const std::string& content) {
    for (size_t done = 0; done < content.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file, content.data() + done, chunk, &written, nullptr))
            return LastError();
        if (written == 0)
            return SystemMessage(ERROR_DISK_FULL);
        done += written;
    }
    return {};
}

// A new file in `folder` (a "\\?\" path) with a name that starts ".<name>.", open for writing
// and shared with nobody; its path goes to `temp`.
HANDLE CreateTemporary(const std::wstring& folder, const std::wstring& name, std::wstring& temp) {
    static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + L"\\." + name + L".";
        for (int i = 0; i < 6; ++i)
            temp += kChars[random() % (std::size(kChars) - 1)];
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

// Whole or not at all: written beside the name, flushed, then moved over it. A move replaces
// whatever is at the name; it never writes through it.
std::string WriteWhole(const std::wstring& folder, const std::wstring& name,
                       const std::string& content) {
    std::wstring temp;
    const HANDLE file = CreateTemporary(folder, name, temp);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot write: " + LastError();
    std::string error = WriteAllTo(file, content);
    // A full disk may show only at the flush.
    if (error.empty() && !FlushFileBuffers(file))
        error = LastError();
    CloseHandle(file);
    if (error.empty() && !MoveFileExW(temp.c_str(), (folder + L'\\' + name).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = LastError();
    if (!error.empty()) {
        DeleteFileW(temp.c_str());
        return "cannot write: " + error;
    }
    return {};
}

// NUL, CON, a COM port or a pipe: written as it stands, as a redirection would.
std::string WriteToDevice(const std::wstring& device, const std::string& content) {
    const Handle file(CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.Ok())
        return "cannot write: " + LastError();
    const DWORD type = GetFileType(file.h);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE)
        return "is a device that is not written onto as a file; name a regular file";
    const std::string error = WriteAllTo(file.h, content);
    return error.empty() ? error : "cannot write: " + error;
}

constexpr std::string_view kIsAFolder = "is a folder; name a file to write";

// Where an output goes: its whole path as the system makes it ("..", "/" and the current folder
// resolved; a DOS device name, NUL, CON or COM1, comes back as \\.\NAME wherever it stands), its
// folder and its last name; or why the path cannot be made whole.
struct OutputPlace {
    std::wstring full, folder, name;
    std::string error;
    bool Device() const { return full.rfind(L"\\\\.\\", 0) == 0; }
};

OutputPlace PlaceOf(const std::string& path) {
    OutputPlace place;
    const std::wstring given = Utf16(path);
    std::wstring& full = place.full;
    full.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            place.error = "cannot write: " + LastError();
            return place;
        }
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    const size_t cut = full.find_last_of(L'\\');
    place.name = full.substr(cut + 1);
    place.folder = full.substr(0, cut);
    if (place.folder.empty() || place.folder.back() == L':')
        place.folder = full.substr(0, cut + 1);
    return place;
}

// The output's folder, held without delete sharing: it cannot be renamed or removed while it is
// written in. On failure, why, in `error`.
HANDLE OpenOutputFolder(const std::wstring& folder, std::string& error) {
    const HANDLE dir = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = IsMissing(code) ? MissingFolderText(Utf8(folder))
                                : "cannot write: cannot open the folder " + Utf8(folder) + ": " +
                                      SystemMessage(code);
        return dir;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(dir, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(dir);
        error = NotAFolderText(Utf8(folder));
        return INVALID_HANDLE_VALUE;
    }
    return dir;
}

} // namespace

std::string OutputFolderError(const std::string& path) {
    const OutputPlace place = PlaceOf(path);
    if (!place.error.empty() || place.Device())
        return place.error;
    std::string error;
    const Handle dir(OpenOutputFolder(place.folder, error));
    return error;
}

std::string WriteOutput(const std::string& path, const std::string& content,
                        const std::set<FileId>& inputs) {
    const OutputPlace place = PlaceOf(path);
    if (!place.error.empty())
        return place.error;
    if (place.Device())
        return WriteToDevice(place.full, content);
    const std::wstring& name = place.name;
    if (name.empty() || name == L"." || name == L"..")
        return std::string(kIsAFolder);

    // Every name below is taken inside the path the system gives for the folder.
    std::string refusal;
    const Handle dir(OpenOutputFolder(place.folder, refusal));
    if (!dir.Ok())
        return refusal;
    BY_HANDLE_FILE_INFORMATION info{};
    const std::wstring real = FinalPath(dir.h, true);
    if (real.empty())
        return "cannot write: " + LastError();

    // The entry itself, never followed; closed before the move, which an open file would stop.
    {
        const Handle entry(OpenToLookAt(real + L'\\' + name, false));
        if (!entry.Ok()) {
            const DWORD error = GetLastError();
            return IsMissing(error) ? WriteWhole(real, name, content)
                                    : "cannot write: " + SystemMessage(error);
        }
        if (!GetFileInformationByHandle(entry.h, &info))
            return "cannot write: " + LastError();
    }
    if (inputs.count(IdOf(info)) != 0)
        return std::string(kOutputIsAnInput);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "is a link (a symbolic link, junction or other reparse point); it is not written "
               "through or replaced. Name the file it leads to, or another file";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return std::string(kIsAFolder);
    return WriteWhole(real, name, content);
}
