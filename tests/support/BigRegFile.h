#pragma once
// Registry files far larger than the memory their readers may use, and a way to run a reader
// under such a limit.
//   BigRegFiles()            one file a row: the settings key's section, then `kBigFill` bytes
//                            of the row's filler (blank lines, many keys, a hex list continued
//                            over every line, one line as long as the rest), then the key again
//   WriteBigRegFile(path, row, baud)
//                            writes that file, "ADCP Baud Rate" = `baud` in the key's second
//                            section; nothing of it is held in memory
//   RunsWithin(headroom, body)
//                            runs `body` in a child whose private writable memory (heap, new
//                            mappings) may grow by `headroom` bytes past what it has when it
//                            starts; true when body returned true (a std::bad_alloc, or any
//                            other failure, is false); blocks of
//                            64 KiB or more count against the limit even where the parent left
//                            free room in its heap

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

inline constexpr size_t kBigFill = size_t{24} << 20;
inline constexpr size_t kReaderHeadroom = size_t{8} << 20; // a third of the filler

struct BigRegFile {
    const char* name;
    std::string before; // after the key's first section
    std::string unit;   // repeated to kBigFill bytes
    std::string after;  // before the key's second section
};

inline std::vector<BigRegFile> BigRegFiles() {
    return {
        {"blank lines", "", "\n", ""},
        {"many keys", "", "[Software\\\\Other\\\\Key] 1\n\"Name\"=\"text\"\n", ""},
        {"a hex list of another key continued over every line",
         "[Software\\\\Other] 1\n\"Blob\"=hex:00,\\\n",
         "  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n", "  ff\n"},
        {"one line as long as the file", ";", "x", "\n"},
    };
}

inline bool WriteBigRegFile(const std::string& path, const BigRegFile& row,
                            const std::string& baud) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const std::string head = "WINE REGISTRY Version 2\n\n"
                             "[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n"
                             "\"ADCP COM Port\"=\"COM3\"\n\n" +
                             row.before;
    const std::string tail = row.after +
                             "\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n"
                             "\"ADCP Baud Rate\"=\"" +
                             baud + "\"\n";
    std::string chunk;
    while (chunk.size() + row.unit.size() <= (size_t{1} << 20))
        chunk += row.unit;
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    for (size_t written = 0; ok && written < kBigFill; written += chunk.size())
        ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
    ok = ok && std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
    return std::fclose(out) == 0 && ok;
}

inline bool RunsWithin(size_t headroom, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The limit is on private writable memory, which takes in heap room that a thread's
        // arena holds in reserve; heap room the parent freed is given back first, and blocks of
        // 64 KiB or more come from new mappings: what the body takes is what the limit sees.
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        ::malloc_trim(0);
        long dataKb = 0;
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "VmData: %ld", &dataKb) == 1)
                    break;
            std::fclose(status);
        }
        const rlim_t limit = static_cast<rlim_t>(dataKb) * 1024 + headroom;
        const rlimit rl{limit, limit};
        bool ok = dataKb > 0 && ::setrlimit(RLIMIT_DATA, &rl) == 0;
        try {
            ok = ok && body();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
