#pragma once
// Wine's registry text file read from the host, for its reader (RegFile) and its editor
// (RegKeyEdit), which take its bytes through RegByteSource.
//   OpenRegFile(path)     the file opened for reading when a regular file stands at `path`;
//                         nullptr else. A FIFO at the name is looked at, never waited on. Run as
//                         root (as vantrel-setup --show on an account's prefix), a link at the
//                         name is not followed: the account may have planted it to lead to a
//                         file of root's.
//   RegFileSource(file)   an open file's bytes, read in pieces and again from the start; the
//                         file stays the caller's
//   LoadRegFile(path, onlyKey)
//                         RegFile::Read over the file at `path`, one line at a time; a missing,
//                         unreadable or not regular file holds no keys

#include "RegFile.h"
#include "RegSyntax.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

std::FILE* OpenRegFile(const std::string& path);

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

RegFile LoadRegFile(const std::string& path, std::optional<std::string_view> onlyKey = {});
