#pragma once
// The Windows path of a host folder, through the drive links of a prefix (dosdevices/c:, z:, ...),
// as the host software stores an output directory: drive, components joined with "\", and a
// trailing "\".
//   WindowsDirPath(dir, drives): `dir` and the drives' targets are canonical host paths.
//     c: first when it holds `dir`, else the drive whose target holds it most closely
//     /p/drive_c/Runs with c: = /p/drive_c  -> "C:\Runs\"
//     /home/t/ADCP    with z: = /            -> "Z:\home\t\ADCP\"
//     /p/drive_c      with c: = /p/drive_c   -> "C:\"
//     a name holding "\" on the way, or no drive holding `dir` -> nullopt
//   DriveLinks(prefix): the drive links a: to z: of the prefix that lead to a folder, each with
//     its canonical target.

#include <optional>
#include <string>
#include <vector>

struct DriveLink {
    char letter; // lower case
    std::string target;
};

std::optional<std::string> WindowsDirPath(const std::string& dir,
                                          const std::vector<DriveLink>& drives);
std::vector<DriveLink> DriveLinks(const std::string& prefix);
