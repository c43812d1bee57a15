#include "RegFile.h"

#include "RegSyntax.h"

#include <cstdio>
#include <cstring>
#include <optional>

// One line at a time, without its line end; a line is held only until the next is asked for.
class RegFile::Lines {
public:
    virtual ~Lines() = default;
    virtual bool Next(std::string_view& line) = 0;
    virtual bool Failed() const { return false; }
};

namespace {

class TextLines : public RegFile::Lines {
public:
    explicit TextLines(std::string_view text) : m_text(text) {}
    bool Next(std::string_view& line) override {
        if (m_at >= m_text.size())
            return false;
        size_t end = m_text.find('\n', m_at);
        if (end == std::string_view::npos)
            end = m_text.size();
        line = RegTrimRight(m_text.substr(m_at, end - m_at));
        m_at = end + 1;
        return true;
    }

private:
    std::string_view m_text;
    size_t m_at = 0;
};

class FileLines : public RegFile::Lines {
public:
    explicit FileLines(std::FILE* in) : m_in(in) {}
    bool Next(std::string_view& line) override {
        m_line.clear();
        bool any = false;
        for (;;) {
            if (m_at == m_size && !Fill())
                break;
            any = true;
            const char* from = m_buffer + m_at;
            const auto* end = static_cast<const char*>(std::memchr(from, '\n', m_size - m_at));
            if (end) {
                m_line.append(from, static_cast<size_t>(end - from));
                m_at += static_cast<size_t>(end - from) + 1;
                break;
            }
            m_line.append(from, m_size - m_at);
            m_at = m_size;
        }
        line = RegTrimRight(m_line);
        return any;
    }
    bool Failed() const override { return m_failed; }

private:
    bool Fill() {
        m_at = 0;
        m_size = m_failed ? 0 : std::fread(m_buffer, 1, sizeof m_buffer, m_in);
        m_failed = m_failed || std::ferror(m_in) != 0;
        return m_size > 0;
    }

    std::FILE* m_in;
    char m_buffer[65536];
    size_t m_at = 0;
    size_t m_size = 0;
    bool m_failed = false;
    std::string m_line;
};

} // namespace

RegFile::Values* RegFile::AddKey(std::string_view keyPath) {
    std::string key = RegKeyName(keyPath);
    if (m_only) {
        // Loaded for one key: only it and its values are kept; a subkey shows that it exists.
        if (key == *m_only || (key.starts_with(*m_only + "\\") && !m_only->empty()) ||
            m_only->empty())
            m_keys.try_emplace(*m_only);
        return key == *m_only ? &m_keys[key] : nullptr;
    }
    for (size_t pos = key.find('\\'); pos != std::string::npos; pos = key.find('\\', pos + 1))
        m_keys.try_emplace(key.substr(0, pos));
    m_keys.try_emplace("");
    return &m_keys[key];
}

RegFile RegFile::Parse(std::string_view text) {
    TextLines lines(text);
    return Read(lines, std::nullopt);
}

RegFile RegFile::Read(Lines& lines, std::optional<std::string_view> onlyKey) {
    RegFile file;
    if (onlyKey)
        file.m_only = RegKeyName(*onlyKey);
    std::string_view header;
    if (!lines.Next(header) || header != kRegHeader)
        return file;

    Values* current = nullptr;
    auto nextLine = [&lines](std::string_view& line) { return lines.Next(line); };
    std::string_view s;
    while (lines.Next(s)) {
        if (const RegSectionLine section = ReadRegSection(s); section.isSection) {
            current = section.key ? file.AddKey(*section.key) : nullptr;
            continue;
        }
        if (!current)
            continue;
        auto line = ReadRegValueLine(s);
        if (!line)
            continue;
        if (auto value = TakeRegData(line->data, nextLine))
            (*current)[RegLowerAscii(line->name)] = std::move(*value);
    }
    return lines.Failed() ? RegFile{} : file;
}

RegFile RegFile::Load(const std::string& path, std::optional<std::string_view> onlyKey) {
    std::FILE* in = OpenRegularFile(path);
    if (!in)
        return {};
    FileLines lines(in);
    RegFile file = Read(lines, onlyKey);
    std::fclose(in);
    return file;
}

bool RegFile::KeyExists(std::string_view keyPath) const {
    return m_keys.contains(RegKeyName(keyPath));
}

const RegValue* RegFile::FindValue(std::string_view keyPath, std::string_view name) const {
    const auto key = m_keys.find(RegKeyName(keyPath));
    if (key == m_keys.end())
        return nullptr;
    const auto value = key->second.find(RegLowerAscii(name));
    return value == key->second.end() ? nullptr : &value->second;
}
