/*
 * Translates between a prefix's drive links and Windows paths. DriveLinks resolves the links to
 * canonical folders, and WindowsDirPath picks one of those drives and rewrites what Below leaves
 * of the path. The comparison is purely textual, so both sides must already be canonical.
 */
#include "Drives.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The part of `dir` below `root`, or nullopt when `root` does not hold it.
std::optional<std::string> Below(const std::string& dir, const std::string& root) {
    if (root == "/")
        return dir.substr(1);
    if (dir == root)
        return std::string();
    // The slash check keeps /p/drive_c2 from counting as below /p/drive_c.
    if (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0 &&
        dir[root.size()] == '/')
        return dir.substr(root.size() + 1);
    return std::nullopt;
}

} // namespace

std::optional<std::string> WindowsDirPath(const std::string& dir,
                                          const std::vector<DriveLink>& drives) {
    const DriveLink* best = nullptr;
    std::string rest;
    for (const DriveLink& drive : drives) {
        const auto below = Below(dir, drive.target);
        if (!below)
            continue;
        // Once c: is chosen nothing replaces it; otherwise the longer target wins, and a tie keeps
        // the earlier drive. With d: = /home and z: = /, /home/t becomes "D:\t\".
        const bool better =
            !best || (best->letter != 'c' &&
                      (drive.letter == 'c' || drive.target.size() > best->target.size()));
        if (better) {
            best = &drive;
            rest = *below;
        }
    }
    if (!best || rest.find('\\') != std::string::npos)
        return std::nullopt;
    std::string out{static_cast<char>(best->letter - 'a' + 'A'), ':', '\\'};
    for (char c : rest)
        out.push_back(c == '/' ? '\\' : c);
    // An empty rest already ends in the drive's own backslash.
    if (!rest.empty())
        out.push_back('\\');
    return out;
}

std::vector<DriveLink> DriveLinks(const std::string& prefix) {
    std::vector<DriveLink> drives;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        std::error_code ec;
        const fs::path link = fs::path(prefix) / "dosdevices" / std::string{letter, ':'};
        // A missing or dangling link sets ec, and that letter is skipped.
        const fs::path target = fs::canonical(link, ec);
        if (!ec && fs::is_directory(target, ec))
            drives.push_back({letter, target.string()});
    }
    return drives;
}
