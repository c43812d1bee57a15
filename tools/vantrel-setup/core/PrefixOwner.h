#pragma once
// Whose prefix it is, and acting as that account. Run with sudo on an account's prefix, the
// set-up tool works in the file system as the prefix's owner, as logrotate's "su" directive does:
// what it creates is born with the owner's ids (as `install -o OWNER -g GROUP` would leave it,
// with no moment where root's entry stands), and a link the owner planted cannot steer root's
// writes outside what the owner may write.
//   PrefixOwner(prefix)   the owner and group of the prefix folder when it exists, else of the
//                         nearest existing folder above it that is not root's; root when all are
//   OwnerText(owner)      "the prefix's owner (tech, uid 1000)", or "(uid 4321)" without account
//   OwnerIdentity         from Begin() until it ends, this thread's file-system ids and groups
//                         are the owner's; nothing changes unless the process runs as root and
//                         the owner is not root. AsRoot(f) runs f (descriptor calls only) with
//                         root's again.
//   MayWriteIn(dir, who)  whether `who` may create entries in `dir`, judged by the kernel for a
//                         child process running with that account's ids and groups

#include <sys/types.h>

#include <string>
#include <vector>

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

Account PrefixOwner(const std::string& prefix);
std::string OwnerText(const Account& owner);
bool MayWriteIn(const std::string& dir, const Account& who);

class OwnerIdentity {
public:
    explicit OwnerIdentity(const Account& owner) : m_owner(owner) {}
    ~OwnerIdentity();
    OwnerIdentity(const OwnerIdentity&) = delete;
    OwnerIdentity& operator=(const OwnerIdentity&) = delete;

    void Begin();
    bool Active() const { return m_active; }
    const Account& Owner() const { return m_owner; }
    template <class F> void AsRoot(F&& f) {
        if (!m_active)
            return f();
        Leave();
        f();
        Enter();
    }

private:
    void Enter();
    void Leave();

    Account m_owner;
    bool m_active = false;
    std::vector<gid_t> m_ownerGroups;
    std::vector<gid_t> m_savedGroups;
    gid_t m_savedGid = 0;
};
