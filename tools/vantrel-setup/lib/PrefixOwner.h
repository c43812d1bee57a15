#pragma once
// Whose prefix it is, and acting as that account. Run with sudo on an account's prefix, the
// set-up tool does everything below the prefix's owner's first folder as that owner, as
// `sudo -u OWNER` would: a child process takes the owner's groups, group and user for good before
// it looks at any path of the owner's, so that a link the owner planted leads only where the
// owner could go, and what it creates is born the owner's.
//   PrefixOwner(path)     the owner of `path`'s first part that is not root's, looked at with
//                         lstat from "/" down: a link of root's on the way is followed (root
//                         made it), one of another account's is that account's and never
//                         followed; root when every part that exists is root's.
//                           /home/tech/.wine (tech's home)          -> tech
//                           /home/tech/link -> /root/x              -> tech (the link is tech's)
//                           /srv/shared/.wine, /srv root's, shared 1000's -> uid 1000
//                           /root/.wine, /opt/new (missing)         -> root
//   OwnerToActAs(path)    run as root on a prefix whose owner is another account: that owner,
//                         whose identity the work on the prefix takes; otherwise none (the work
//                         is done as this process is). Run as root on root's own prefix under a
//                         folder of root's that others may change (group- or world-writable,
//                         not sticky): a SetupError, for a name there could become their link
//                         between root's looking and root's writing
//   OwnerText(owner)      "the prefix's owner (tech, uid 1000)", or "(uid 4321)" without account
//   RunAs(who, work)      `work` in a child process with `who`'s identity, its text returned;
//                         a SetupError it throws comes back as one; a child that dies is one too.
//                         The identity is the account's as the user database gives it (its
//                         primary group and the groups it is a member of), never the group of
//                         the prefix's files, which grants nothing to the account. A uid without
//                         an account gets its own number as group and no other, unless a group of
//                         that number exists (it would be another's): then it is refused

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

struct Account {
    uid_t uid = 0;
};

Account PrefixOwner(const std::string& path);
std::optional<Account> OwnerToActAs(const std::string& path);
std::string OwnerText(const Account& owner);
std::string RunAs(const Account& who, const std::function<std::string()>& work);
