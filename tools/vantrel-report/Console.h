#pragma once
// What the report's main needs of the console and the process, the same on every system.
//   StartConsole: the arguments after the program's name, in UTF-8, with the process made ready
//     to write: on POSIX a reader that goes away early becomes a failed write, not a silent death
//     (SIGPIPE ignored); on Windows the arguments are read as the system keeps them (UTF-16),
//     and the console shows UTF-8 until the program ends, for the lines the C library writes.
//   WriteStandardOutput / WriteStandardError: the whole text; an error text, empty on success.
//     The bytes are the same on every system (UTF-8, lines ending in LF), so that a table piped
//     to a file is the same file everywhere; on a Windows console the text is written as UTF-16,
//     which shows every character whatever the console's code page.

#include <string>
#include <vector>

std::vector<std::string> StartConsole(int argc, char** argv);
std::string WriteStandardOutput(const std::string& text);
std::string WriteStandardError(const std::string& text);
