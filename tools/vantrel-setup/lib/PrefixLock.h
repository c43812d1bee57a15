#pragma once
// One set-up run at a time in a prefix, and what a killed run left there.
//   PrefixLock::Take(prefix, waiting)  an exclusive flock on <prefix>/.vantrel-setup.lock,
//       opened without following a link and created when missing; `waiting` is called once
//       when another run holds it, then the call waits for it. nullptr when the prefix folder
//       is gone (another run took back the folder it had made): make it again and retry.
//       Refused (SetupError): a lock name that is a link or not a regular file; a prefix where
//       this account may not create it ("cannot write in <prefix>").
//       The lock file is removed when the lock ends; a waiting run then sees that the name no
//       longer leads to the file it locked and takes the lock afresh.
//   TemporaryTemplate(path)  "<path>.vantrel-setup-XXXXXX", the private name a new version of
//       `path` is written under (mkstemp fills in the X's)
//   RemoveLeftovers(prefix)  only while holding the lock: removes what a killed run left:
//       user.reg and system.reg temporaries (regular files with one name) in the prefix,
//       comN temporaries and earlier versions' fixed "comN.vantrel-setup" (links) in dosdevices,
//       each owned by this process's user (the prefix's owner, run as root). Nothing else,
//       however named; such a temporary of another account's is left and returned,
//       "<path> (uid N)", so that it can be named.

#include <functional>
#include <memory>
#include <string>
#include <vector>

std::string TemporaryTemplate(const std::string& path);

class PrefixLock {
public:
    static std::unique_ptr<PrefixLock> Take(const std::string& prefix,
                                            const std::function<void()>& waiting);
    ~PrefixLock();
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

private:
    PrefixLock(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    std::string m_path;
    int m_fd;
};

std::vector<std::string> RemoveLeftovers(const std::string& prefix);
