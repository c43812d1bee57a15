/*
 * Passes the arguments on as they come and writes whole texts to the two standard streams.
 */
#include "Console.h"

#include "WriteAll.h"

#include <csignal>
#include <cstring>

namespace {

std::string WriteTo(int fd, const std::string& text) {
    const int err = WriteAll(fd, text);
    // WriteAll() gives 0 or an error number, which becomes the system's message here.
    return err == 0 ? std::string() : std::strerror(err);
}

} // namespace

std::vector<std::string> StartConsole(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string WriteStandardOutput(const std::string& text) {
    return WriteTo(STDOUT_FILENO, text);
}

std::string WriteStandardError(const std::string& text) {
    return WriteTo(STDERR_FILENO, text);
}
