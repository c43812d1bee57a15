#include "RegFileLoad.h"

#include <cerrno>

size_t RegFileSource::Read(char* to, size_t size) {
    if (m_error != 0)
        return 0;
    errno = 0;
    const size_t n = std::fread(to, 1, size, m_in);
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

RegFile LoadRegFile(const std::string& path, std::optional<std::string_view> onlyKey) {
    std::FILE* file = OpenRegFile(path);
    if (!file)
        return {};
    RegFileSource in(file);
    RegFile loaded = RegFile::Read(in, onlyKey);
    std::fclose(file);
    return loaded;
}
