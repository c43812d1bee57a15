#include "RegFile.h"

#include "RegSyntax.h"

#include <optional>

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
    RegTextSource in(text);
    return Read(in, std::nullopt);
}

RegFile RegFile::Read(RegByteSource& in, std::optional<std::string_view> onlyKey) {
    RegFile file;
    if (onlyKey)
        file.m_only = RegKeyName(*onlyKey);
    RegLineReader lines(in);
    RegLine line;
    if (!lines.Next(line) || line.cut || line.content != kRegHeader)
        return file;

    bool inSection = false;    // after a well-formed section line
    Values* current = nullptr; // its values, where they are kept
    while (lines.Next(line)) {
        if (line.content.empty())
            continue;
        if (const RegSectionLine section = ReadRegSection(line.content); section.isSection) {
            inSection = section.key.has_value();
            current = inSection ? file.AddKey(*section.key) : nullptr;
            continue;
        }
        if (!inSection || line.cut)
            continue;
        auto value = ReadRegValueLine(line.content);
        if (!value)
            continue;
        // A value of a key not kept is read through all the same, so that its continued lines
        // are taken as the editor takes them, but none of its data is held.
        RegLine last = line;
        auto data = TakeRegValueData(value->data, lines, last, current != nullptr);
        if (data && current)
            (*current)[RegLowerAscii(value->name)] = std::move(*data);
    }
    return lines.Failed() ? RegFile{} : file;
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
