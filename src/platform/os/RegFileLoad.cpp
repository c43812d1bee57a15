/*
 * Supplies a registry file's bytes to the parser and ties opening, parsing and closing together.
 * LoadRegFile gets a checked stream from OpenRegFile, wraps it in a RegFileSource and lets
 * RegFile::Read pull from that. The first error sticks in the source: later reads return 0 and
 * rewinds fail.
 */
#include "RegFileLoad.h"

#include <cerrno>

size_t RegFileSource::Read(char* to, size_t size) {
    if (m_error != 0)
        return 0;
    errno = 0;
    const size_t n = std::fread(to, 1, size, m_in);
    // Bytes that came in before a failure are still handed over; only a read that yields none
    // records the error.
    if (n == 0 && std::ferror(m_in))
        m_error = errno != 0 ? errno : EIO;
    return n;
}

bool RegFileSource::Rewind() {
    if (m_error != 0)
        return false;
    if (std::fseek(m_in, 0, SEEK_SET) != 0) {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::string RegFileSizeProblem(uint64_t size) {
    // The shift turns bytes into MiB: 67108864 >> 20 is 64.
    return std::to_string(size) + " bytes, more than the " + std::to_string(kRegFileLimit >> 20) +
           " MiB of any Wine registry file; move it away";
}

RegFile LoadRegFile(const std::string& path, std::optional<std::string_view> onlyKey,
                    std::string* problem) {
    std::FILE* file = OpenRegFile(path, problem);
    if (!file)
        return {};
    RegFileSource in(file);
    RegFile loaded = RegFile::Read(in, onlyKey);
    // The source does not close the stream, so it is closed here once parsing is done.
    std::fclose(file);
    return loaded;
}
