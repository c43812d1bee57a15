/*
 * Byte-wise text helpers that return new strings and leave their input alone. Characters are
 * compared as unsigned codes where order matters, since plain char may be signed. PathParts and
 * JoinedPath are a pair: one splits a path into names, the other builds an absolute path from
 * them.
 */
#include "Strings.h"

#include <algorithm>

namespace {
bool IsBlank(char c) {
    // Without the cast, codes from 128 up could be negative and be trimmed as blanks.
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

std::string Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

std::string FilterS(std::string_view text, std::string_view remove) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (remove.find(c) == std::string_view::npos)
            out.push_back(c);
    return out;
}

std::string AppendPeriod(std::string_view message) {
    std::string out(message);
    // Letters and digits lie above '.', so they gain a period; an empty message stays empty.
    if (!out.empty() && static_cast<unsigned char>(out.back()) > '.')
        out.push_back('.');
    return out;
}

std::string SafeFileNamePart(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    return out;
}

std::string Unbroken(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == ' ')
            c = kUnbrokenSpace;
    return out;
}

std::vector<std::string> PathParts(std::string_view path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= path.size();) {
        // With no slash left, min turns npos into the path's size, so the last name is taken and
        // the next start ends the loop. "/a//b" gives "a" and "b".
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string JoinedPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    // A relative path split and joined again comes back absolute: "a/b" becomes "/a/b".
    return out.empty() ? std::string("/") : out;
}
