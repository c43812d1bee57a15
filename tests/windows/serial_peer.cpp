// serial_peer ECHO_COM HANGUP_COM -- COMMAND...: the far end of two COM ports for a Windows
// program under Wine. Each port is a pseudo-terminal that Wine maps as COM<n> (the Ports key of
// $WINEPREFIX's registry). On ECHO_COM every byte received is sent back; HANGUP_COM does the same
// until it receives "HANGUP\r", then hangs up. Runs COMMAND meanwhile and exits with its status.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Peer {
    int master = -1;
    int slave = -1; // held, so that the master does not see a hang-up between two openers
    std::string slavePath;
    bool hangsUp = false;
    std::string tail; // the last bytes received, to spot the hang-up request
};

void Fail(const std::string& what) {
    std::fprintf(stderr, "serial_peer: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

Peer OpenPeer(bool hangsUp) {
    Peer peer;
    peer.hangsUp = hangsUp;
    peer.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer.master < 0 || ::grantpt(peer.master) != 0 || ::unlockpt(peer.master) != 0)
        Fail("pseudo-terminal");
    peer.slavePath = ::ptsname(peer.master);
    peer.slave = ::open(peer.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (peer.slave < 0)
        Fail(peer.slavePath);
    termios tio{};
    ::tcgetattr(peer.slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(peer.slave, TCSANOW, &tio);
    return peer;
}

pid_t Run(std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        Fail(args[0]);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void HangUp(Peer& peer) {
    ::close(peer.slave);
    ::close(peer.master);
    peer.slave = peer.master = -1;
}

// Sends back what came; hangs up when asked to.
void Serve(Peer& peer) {
    char buffer[4096];
    const ssize_t n = ::read(peer.master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
        const ssize_t w = ::write(peer.master, buffer + done, static_cast<size_t>(n) - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return;
        done += static_cast<size_t>(w);
    }
    if (peer.hangsUp) {
        peer.tail.append(buffer, static_cast<size_t>(n));
        if (peer.tail.find("HANGUP\r") != std::string::npos)
            HangUp(peer);
        else if (peer.tail.size() > 16)
            peer.tail.erase(0, peer.tail.size() - 16);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fputs("usage: serial_peer ECHO_COM HANGUP_COM -- COMMAND...\n", stderr);
        return 2;
    }
    Peer peers[] = {OpenPeer(false), OpenPeer(true)};
    const char* numbers[] = {argv[1], argv[2]};
    for (int i = 0; i < 2; ++i) {
        const std::string port = std::string("COM") + numbers[i];
        if (Wait(Run({"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d",
                      peers[i].slavePath, "/f"},
                     true)) != 0) {
            std::fprintf(stderr, "serial_peer: wine reg add for %s failed\n", port.c_str());
            return 2;
        }
    }
    // A new Wine session maps the ports anew; its server keeps quiet when a line hangs up.
    Wait(Run({"wineserver", "-w"}, true));
    Wait(Run({"wineserver", "-p3"}, true));

    std::vector<std::string> command(argv + 4, argv + argc);
    const pid_t child = Run(command, false);
    for (;;) {
        pollfd fds[2];
        nfds_t count = 0;
        Peer* watched[2];
        for (Peer& peer : peers)
            if (peer.master >= 0) {
                fds[count] = {peer.master, POLLIN, 0};
                watched[count++] = &peer;
            }
        // The wait is bounded only to notice the command's end.
        ::poll(fds, count, 200);
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents & POLLIN)
                Serve(*watched[i]);
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}
