#pragma once
// Wine's registry text file read from the host, for its reader (RegFile) and its editor
// (RegKeyEdit), which take its bytes through RegByteSource.
//   kRegFileLimit         the largest registry file read: 64 MiB. Wine's user.reg and
//                         system.reg stay within a few MiB even with many programs installed;
//                         a larger one is no registry of a prefix (a sparse file of a terabyte
//                         would keep a reader busy for hours), and is refused on its size
//   RegFileSizeProblem(size)
//                         "1099511627776 bytes, more than the 64 MiB of any Wine registry file;
//                         move it away"
//   OpenRegFile(path, problem)
//                         the file opened for reading when a regular file of at most
//                         kRegFileLimit bytes (on its descriptor) stands at `path`; nullptr else,
//                         with the reason in `problem` where given ("No such file or directory",
//                         "not a regular file", RegFileSizeProblem). A FIFO at the name is looked
//                         at, never waited on. Run as root (as vantrel-setup --show on an
//                         account's prefix), a link at the name is not followed: the account may
//                         have planted it to lead to a file of root's.
//   RegFileSource(file)   an open file's bytes, read in pieces and again from the start; the
//                         file stays the caller's
//   LoadRegFile(path, onlyKey, problem)
//                         RegFile::Read over the file at `path`, one line at a time; a missing,
//                         unreadable, not regular or too large file holds no keys (the reason in
//                         `problem` where given, as OpenRegFile gives it)

#include "RegFile.h"
#include "RegSyntax.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

inline constexpr uint64_t kRegFileLimit = uint64_t{64} << 20;

std::string RegFileSizeProblem(uint64_t size);
std::FILE* OpenRegFile(const std::string& path, std::string* problem = nullptr);

class RegFileSource : public RegByteSource {
public:
    explicit RegFileSource(std::FILE* in) : m_in(in) {}
    size_t Read(char* to, size_t size) override;
    bool Failed() const override { return m_error != 0; }
    int Error() const override { return m_error; }
    bool Rewind() override;

private:
    std::FILE* m_in;
    int m_error = 0;
};

RegFile LoadRegFile(const std::string& path, std::optional<std::string_view> onlyKey = {},
                    std::string* problem = nullptr);
