// vantrel-setup on a prefix that is not simply its own: run with sudo on an account's prefix, run
// twice at once, given paths through symbolic links, and after a run that was killed.

#include "PrefixOwner.h"
#include "SetupTestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// An id that no account has: a prefix given to it is "another account's" with no account to make.
constexpr uid_t kOwner = 4321;
constexpr gid_t kOwnerGroup = 4321;

struct Ids {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const Ids&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ids& ids) {
    return out << ids.uid << ":" << ids.gid << " mode 0" << std::oct << ids.mode << std::dec;
}

Ids IdsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

void Give(const std::string& path, const Ids& ids) {
    ASSERT_EQ(lchown(path.c_str(), ids.uid, ids.gid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), ids.mode), 0) << path;
}

// The home folder of the account, as a root-owned /home holds it.
std::string AccountHome(const TestDir& dir, const Ids& ids = {kOwner, kOwnerGroup, 0755}) {
    const std::string home = dir / "home";
    fs::create_directories(home);
    Give(home, ids);
    return home;
}

RunResult RunSetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VANTREL_SETUP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// Runs `args` in the folder `cwd`, so that relative paths are taken from there.
RunResult SetupIn(const std::string& cwd, const std::vector<std::string>& args) {
    std::string command = "cd '" + cwd + "' && exec '" + VANTREL_SETUP_EXE + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    return RunProgram({"/bin/sh", "-c", command});
}

// Every name under `root`, links not followed.
std::set<std::string> Names(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(entry.path().lexically_relative(root).string());
    return names;
}

std::string PrefixOwnerText() {
    const passwd* pw = getpwuid(kOwner);
    return "the prefix's owner (" + (pw ? std::string(pw->pw_name) + ", " : std::string()) +
           "uid " + std::to_string(kOwner) + ")";
}

// The names in `dir` that begin with `start`.
std::vector<std::string> Starting(const std::string& dir, const std::string& start) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(start))
            names.push_back(entry.path().filename().string());
    return names;
}

// A prefix that Wine has made, set up for `line` at 9600 baud; a run there without a problem
// exits 0.
std::string WorkingPrefix(const TestDir& dir, const PtyLine& line) {
    const std::string prefix = dir / "p";
    WriteFile(prefix + "/system.reg", "WINE REGISTRY Version 2\n");
    const RunResult r = RunSetup(
        {"--prefix", prefix, "--port", line.Path(), "--baud", "9600", "--output", dir / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    return prefix;
}

// Changed to use software break, the run keeps the rest and the link.
void ExpectBreakChangedOnly(const std::string& prefix, const PtyLine& line) {
    const std::string reg = ReadFile(prefix + "/user.reg");
    EXPECT_NE(reg.find("\"Use Software Break\"=\"1\""), std::string::npos) << reg;
    EXPECT_NE(reg.find("\"ADCP Baud Rate\"=\"9600\""), std::string::npos) << reg;
    EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com1"), line.Path());
}

// The line given to the owner, as a device of a group it is in would be: the look at the set-up
// after a write is taken as the owner, who must be able to open it for the run to be sound.
void GiveLine(const PtyLine& line, uid_t uid) {
    ASSERT_EQ(chown(line.Path().c_str(), uid, static_cast<gid_t>(-1)), 0) << line.Path();
}

} // namespace

TEST(RootOnAnAccountsPrefix, EveryPathItMakesBelongsToThePrefixOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up another account's prefix";
    PtyLine line;
    GiveLine(line, kOwner);
    const Ids owner{kOwner, kOwnerGroup, 0755};
    struct Case {
        const char* name;
        std::function<void(const std::string& home)> arrange;
        std::string prefix; // in the home folder
        std::string output; // in the home folder
        std::map<std::string, Ids> kept;
    };
    const Case cases[] = {
        {"a new prefix in the home folder", [](const std::string&) {}, ".wine", "ADCP/runs", {}},
        {"a new prefix further down",
         [](const std::string&) {},
         "boats/a/.wine",
         "boats/a/ADCP",
         {}},
        {"an existing prefix whose files keep their owner and mode",
         [&](const std::string& home) {
             WriteFile(home + "/.wine/user.reg", "WINE REGISTRY Version 2\n");
             WriteFile(home + "/.wine/system.reg", "WINE REGISTRY Version 2\n");
             fs::create_directories(home + "/.wine/dosdevices");
             Give(home + "/.wine", owner);
             Give(home + "/.wine/dosdevices", owner);
             Give(home + "/.wine/user.reg", {kOwner, kOwnerGroup, 0640});
             Give(home + "/.wine/system.reg", {kOwner, kOwnerGroup, 0600});
         },
         ".wine",
         ".wine/drive_c/Runs",
         {{".wine/user.reg", {kOwner, kOwnerGroup, 0640}},
          {".wine/system.reg", {kOwner, kOwnerGroup, 0600}}}},
        {"a user.reg of root's in the account's prefix: replaced by the owner's, mode kept",
         [&](const std::string& home) {
             WriteFile(home + "/.wine/user.reg", "WINE REGISTRY Version 2\n");
             Give(home + "/.wine", owner);
             Give(home + "/.wine/user.reg", {0, 0, 0604});
         },
         ".wine",
         "ADCP",
         {{".wine/user.reg", {kOwner, kOwnerGroup, 0604}}}},
    };
    for (const Case& c : cases) {
        TestDir dir;
        const std::string home = AccountHome(dir);
        c.arrange(home);
        const std::set<std::string> before = Names(home);

        const RunResult r = RunSetup({"--prefix", home + "/" + c.prefix, "--port", line.Path(),
                                      "--baud", "9600", "--output", home + "/" + c.output});
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::set<std::string> after = Names(home);
        EXPECT_TRUE(after.contains(c.prefix + "/user.reg")) << c.name;
        EXPECT_TRUE(after.contains(c.output)) << c.name;
        for (const std::string& name : after) {
            const auto kept = c.kept.find(name);
            const Ids ids = IdsOf(home + "/" + name);
            if (kept != c.kept.end()) {
                EXPECT_EQ(ids, kept->second) << c.name << ": " << name;
            } else if (!before.contains(name)) {
                EXPECT_EQ(ids.uid, kOwner) << c.name << ": " << name;
                EXPECT_EQ(ids.gid, kOwnerGroup) << c.name << ": " << name;
            }
        }
    }
}

// What the owner may not write is refused, saying whose rights counted, with nothing made.
TEST(RootOnAnAccountsPrefix, AFolderTheOwnerMayNotWriteInIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up another account's prefix";
    PtyLine line;
    TestDir dir;
    const std::string home = AccountHome(dir);
    fs::create_directories(home + "/.wine");
    Give(home + "/.wine", {kOwner, kOwnerGroup, 0755});
    fs::create_directories(dir / "srv");
    const std::set<std::string> before = Names(dir.Path());
    const RunResult r = RunSetup(
        {"--prefix", home + "/.wine", "--port", line.Path(), "--output", dir / "srv/ADCP"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantrel-setup: cannot create " + dir / "srv/ADCP" +
                         ": Permission denied (run as root, vantrel-setup writes in an "
                         "account's prefix as " +
                         PrefixOwnerText() +
                         "; give that account the folder or choose one it may write in)\n");
    EXPECT_EQ(Names(dir.Path()), before);
}

// Root's own prefix under a folder others may change is refused before anything is made, for a
// name there could become their link between root's looking and root's writing; the sticky bit,
// as /tmp has it, keeps them from changing names that are not theirs.
TEST(RootInAFolderOthersMayChange, ItsPrefixIsRefusedUnlessTheFolderIsSticky) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to be refused a prefix as root";
    const group* gr = getgrgid(kOwnerGroup);
    const std::string groupText =
        "the group " + (gr ? std::string(gr->gr_name) + " (gid " : std::string("(gid ")) +
        std::to_string(kOwnerGroup) + ")";
    struct Case {
        const char* name;
        Ids folder;
        std::string writers; // empty: not refused
    };
    const Case cases[] = {
        {"written by a group", {0, kOwnerGroup, 02775}, groupText},
        {"written by every account", {0, 0, 0777}, "every account"},
        {"written by root's own group", {0, 0, 0775}, ""},
        {"sticky, as /tmp is", {0, kOwnerGroup, 01777}, ""},
    };
    for (const Case& c : cases) {
        for (const std::string& under : {std::string(), std::string("/boats")}) {
            TestDir dir;
            const std::string shared = dir / "adcp";
            fs::create_directories(shared + under);
            Give(shared, c.folder);
            const std::string prefix = shared + under + "/boat-b";
            const std::set<std::string> before = Names(dir.Path());
            const RunResult r = RunSetup({"--prefix", prefix, "--baud", "9600"});
            if (c.writers.empty()) {
                // Written (and then told that no port is stored yet).
                EXPECT_TRUE(fs::is_regular_file(prefix + "/user.reg")) << c.name << "\n" << r.err;
                EXPECT_EQ(r.err.find("does not work on"), std::string::npos) << c.name << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 1) << c.name;
            EXPECT_EQ(r.err, "vantrel-setup: run as root, vantrel-setup does not work on " +
                                 prefix + ": " + shared + " may be changed by " + c.writers +
                                 ", who could put a link in place of a name there while root "
                                 "works; run vantrel-setup as the account that uses the prefix, "
                                 "or let only root write in " +
                                 shared + " (or give it the sticky bit, chmod +t)\n")
                << c.name;
            EXPECT_EQ(Names(dir.Path()), before) << c.name;
        }
    }
}

TEST(RootOnAnAccountsPrefix, ShowJudgesTheOutputFolderForThePrefixOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up another account's prefix";
    PtyLine line;
    GiveLine(line, kOwner);
    TestDir dir;
    const std::string home = AccountHome(dir);
    const std::string prefix = home + "/.wine";
    ASSERT_EQ(RunSetup({"--prefix", prefix, "--port", line.Path(), "--baud", "9600"}).status, 1)
        << "no output folder yet";
    struct Case {
        const char* name;
        Ids folder;
        bool writable;
    };
    const Case cases[] = {
        {"the owner's own folder", {kOwner, kOwnerGroup, 0755}, true},
        {"root's folder", {0, 0, 0755}, false},
        {"root's folder that the owner's group may write", {0, kOwnerGroup, 0770}, true},
        {"root's folder of another group", {0, 4399, 0770}, false},
        {"the owner's folder without write permission", {kOwner, kOwnerGroup, 0555}, false},
        {"a folder that anyone may write", {0, 0, 01777}, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = home + "/out" + std::to_string(++n);
        fs::create_directories(folder);
        Give(folder, c.folder);
        RunSetup({"--prefix", prefix, "--output", folder});
        const RunResult show = RunSetup({"--show", "--prefix", prefix});
        const std::string judged = c.writable ? ", present and writable by " + PrefixOwnerText()
                                              : ", present, not writable by " + PrefixOwnerText();
        EXPECT_NE(show.out.find(folder + judged), std::string::npos) << c.name << "\n" << show.out;
        EXPECT_EQ(show.status, c.writable ? 0 : 1) << c.name << "\n" << show.err;
        if (!c.writable) {
            EXPECT_NE(show.err.find(PrefixOwnerText() + " may not write in " + folder),
                      std::string::npos)
                << c.name << "\n"
                << show.err;
        }
    }
}

// The account's prefix made a link to where only root may write, to a folder missing under one
// of root's, or to another account's prefix: root's run goes only where the account could.
TEST(RootOnAnAccountsPrefix, ALinkTheOwnerPlantedLeadsOnlyWhereTheOwnerMayGo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set up another account's prefix";
    TestAccount account;
    PtyLine line;
    TestDir dir;
    const std::string home = AccountHome(dir, {account.uid, account.gid, 0755});
    fs::create_directories(dir / "root-only/x");
    Give(dir / "root-only", {0, 0, 0700});
    const std::string other = dir / "other";
    WriteFile(other + "/user.reg", "WINE REGISTRY Version 2\n");
    Give(other, {4322, 4322, 0755});
    Give(other + "/user.reg", {4322, 4322, 0644});
    for (const std::string& target : {dir / "root-only/x", dir / "root-only/new", other}) {
        fs::remove(home + "/.wine");
        fs::create_symlink(target, home + "/.wine");
        ASSERT_EQ(lchown((home + "/.wine").c_str(), account.uid, account.gid), 0);
        const std::set<std::string> before = Names(dir.Path());
        const RunResult r = RunSetup({"--prefix", home + "/.wine", "--port", line.Path(), "--baud",
                                      "9600", "--output", home + "/ADCP"});
        EXPECT_EQ(r.status, 1) << target << "\n" << r.out;
        EXPECT_NE(r.err.find("Permission denied (run as root, vantrel-setup writes in an "
                             "account's prefix as the prefix's owner ("),
                  std::string::npos)
            << target << "\n"
            << r.err;
        EXPECT_EQ(r.out.find("written:"), std::string::npos) << target << "\n" << r.out;
        EXPECT_EQ(Names(dir.Path()), before) << target << ": nothing made anywhere";
        EXPECT_EQ(ReadFile(other + "/user.reg"), "WINE REGISTRY Version 2\n");
        EXPECT_EQ(IdsOf(other + "/user.reg"), (Ids{4322, 4322, 0644}));
    }
}

// Root's --show on an account's prefix looks as the account: no link at user.reg or at the prefix
// leads it to a file of root's, and nothing of root's own folders is told: a folder or device the
// account cannot reach is as one that is not there.
TEST(RootOnAnAccountsPrefix, ShowFollowsNoLinkAndTellsNothingOfRootsFolders) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to look at another account's prefix as root";
    TestAccount account;
    TestDir dir;
    const std::string prefix = dir / "home/.wine";
    fs::create_directories(prefix + "/dosdevices");
    fs::create_symlink("/", prefix + "/dosdevices/z:");
    for (const std::string& p : {dir / "home", prefix, prefix + "/dosdevices"})
        Give(p, {account.uid, account.gid, 0755});
    fs::create_directories(dir / "root-only/there");
    Give(dir / "root-only", {0, 0, 0700});
    const auto settings = [](const std::string& output) {
        std::string windows = "Z:" + output;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        std::string quoted;
        for (const char c : windows)
            quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return "WINE REGISTRY Version 2\n[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1\n"
               "\"ADCP COM Port\"=\"COM1\"\n\"Current Output Directory\"=\"" +
               quoted + "\"\n";
    };
    WriteFile(dir / "root-only/secret.reg", settings("/secret-of-root"));
    Give(dir / "root-only/secret.reg", {0, 0, 0600});
    fs::create_symlink(dir / "root-only/secret.reg", prefix + "/user.reg");
    RunResult show = RunSetup({"--show", "--prefix", prefix});
    EXPECT_EQ(show.out.find("secret-of-root"), std::string::npos) << show.out;
    EXPECT_EQ(show.err.find("secret-of-root"), std::string::npos) << show.err;

    fs::remove(prefix + "/user.reg");
    for (const std::string& folder : {dir / "root-only/there", dir / "root-only/missing"}) {
        WriteFile(prefix + "/user.reg", settings(folder));
        Give(prefix + "/user.reg", {account.uid, account.gid, 0644});
        show = RunSetup({"--show", "--prefix", prefix});
        const size_t at = show.out.find("Current Output Directory: ");
        ASSERT_NE(at, std::string::npos) << show.out;
        const std::string line = show.out.substr(at, show.out.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with(", which does not exist"))
            << folder << ": a folder of root's is told apart from a missing one\n"
            << line;
    }

    // A COM link to a device in root's folder, or to one missing there: told alike.
    std::vector<std::string> said;
    WriteFile(dir / "root-only/ttyX", "");
    for (const std::string& device : {dir / "root-only/ttyX", dir / "root-only/ttyY"}) {
        fs::remove(prefix + "/dosdevices/com1");
        fs::create_symlink(device, prefix + "/dosdevices/com1");
        show = RunSetup({"--show", "--prefix", prefix});
        const size_t at = show.out.find("ADCP COM Port: ");
        ASSERT_NE(at, std::string::npos) << show.out;
        std::string line = show.out.substr(at, show.out.find('\n', at) - at);
        line.replace(line.find(device), device.size(), "DEVICE");
        said.push_back(line);
    }
    EXPECT_EQ(said[0], said[1]) << "a device in root's folder is told apart from a missing one";

    // The prefix itself a link the account made to a folder of root's: read as the account.
    WriteFile(dir / "root-only/p/user.reg",
              settings("/secret-of-root") + "\"ADCP Baud Rate\"=\"31337\"\n");
    fs::create_symlink(dir / "root-only/p", dir / "home/pp");
    ASSERT_EQ(lchown((dir / "home/pp").c_str(), account.uid, account.gid), 0);
    show = RunSetup({"--show", "--prefix", dir / "home/pp"});
    EXPECT_EQ(show.status, 1);
    for (const char* secret : {"secret-of-root", "31337"}) {
        EXPECT_EQ(show.out.find(secret), std::string::npos) << show.out;
        EXPECT_EQ(show.err.find(secret), std::string::npos) << show.err;
    }
    EXPECT_NE(show.err.find("user.reg cannot be read (Permission denied)"), std::string::npos)
        << show.err;

    // The prefix a link the account made to a file of root's: whether it is a folder is judged
    // as the account, which cannot tell, by every command.
    fs::create_symlink(dir / "root-only/secret.reg", dir / "home/pf");
    ASSERT_EQ(lchown((dir / "home/pf").c_str(), account.uid, account.gid), 0);
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"--show"}, {"--baud", "9600"}, {"--find-rate", "--port", "/dev/null"}}) {
        std::vector<std::string> args{"--prefix", dir / "home/pf"};
        args.insert(args.end(), command.begin(), command.end());
        const RunResult r = RunSetup(args);
        EXPECT_EQ(r.status, 1) << command[0];
        EXPECT_EQ(r.err.find("not a folder"), std::string::npos) << command[0] << "\n" << r.err;
    }
}

// The identity taken is the account's own (its primary group and its other groups), never the
// group that the prefix's folder happens to have: root's group there grants the account nothing.
TEST(RootOnAnAccountsPrefix, TheAccountsOwnGroupsAreTakenNeverThePrefixsGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another account";
    TestAccount account;
    PtyLine line;
    TestDir dir;
    const std::string home = AccountHome(dir, {account.uid, 0, 0755});

    const std::string taken = RunAs(PrefixOwner(home), [] {
        std::string ids = std::to_string(getgid()) + ":" + std::to_string(getegid()) + " ";
        std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
        groups.resize(
            static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
        std::sort(groups.begin(), groups.end());
        for (const gid_t g : groups)
            ids += std::to_string(g) + ",";
        return ids;
    });
    const passwd* pw = getpwuid(account.uid);
    ASSERT_NE(pw, nullptr);
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    ASSERT_GE(getgrouplist(pw->pw_name, account.gid, groups.data(), &count), 0);
    groups.resize(static_cast<size_t>(count));
    std::sort(groups.begin(), groups.end());
    std::string expected = std::to_string(account.gid) + ":" + std::to_string(account.gid) + " ";
    for (const gid_t g : groups)
        expected += std::to_string(g) + ",";
    EXPECT_EQ(taken, expected) << "gid:egid groups";

    // A folder that only root's group may write is not the account's to write in.
    fs::create_directories(dir / "srv");
    Give(dir / "srv", {0, 0, 0770});
    const std::set<std::string> before = Names(dir.Path());
    const RunResult r = RunSetup(
        {"--prefix", home + "/.wine", "--port", line.Path(), "--output", dir / "srv/ADCP"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("cannot create " + dir / "srv/ADCP" + ": Permission denied"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Names(dir.Path()), before);

    // A uid without an account whose number is a group of others gets none of its rights.
    std::optional<gid_t> others;
    setgrent();
    while (const group* g = getgrent())
        if (g->gr_gid != 0 && !getpwuid(g->gr_gid))
            others = g->gr_gid;
    endgrent();
    if (!others)
        return;
    Give(home, {*others, *others, 0755});
    const RunResult refused = RunSetup({"--prefix", home + "/.wine", "--port", line.Path()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("(uid " + std::to_string(*others) +
                               ") has no account here, and group " + std::to_string(*others) +
                               " is not its own; "),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Names(dir.Path()), before);
}

// Three runs at once, two of them writing the COM link, each changing one setting of its own.
TEST(SideBySide, RunsOnOnePrefixKeepEveryChange) {
    PtyLine line;
    TestDir dir;
    const std::string prefix = dir / "p";
    fs::create_directories(dir / "out1");
    const RunResult first = RunSetup({"--prefix", prefix, "--port", line.Path(), "--baud", "9600",
                                      "--break", "software", "--output", dir / "out0"});
    ASSERT_EQ(first.status, 0) << first.err;
    const char* rates[] = {"19200", "38400", "57600", "115200", "9600"};
    const std::string exe = VANTREL_SETUP_EXE;
    for (int i = 0; i < 12; ++i) {
        const std::string rate = rates[i % 5];
        const std::string wake = i % 2 ? "hardware" : "software";
        const std::string out = "out" + std::to_string((i + 1) % 2);
        const std::string script = "cd '" + dir.Path().string() + "' && E='" + exe + "' && L='" +
                                   line.Path() +
                                   "'\n"
                                   "\"$E\" --prefix p --port \"$L\" --baud " +
                                   rate +
                                   " >/dev/null 2>a.err & A=$!\n"
                                   "\"$E\" --prefix p --port \"$L\" --break " +
                                   wake +
                                   " >/dev/null 2>b.err & B=$!\n"
                                   "\"$E\" --prefix p --output " +
                                   out +
                                   " >/dev/null 2>c.err & C=$!\n"
                                   "wait $A; a=$?; wait $B; b=$?; wait $C; c=$?; echo $a $b $c\n";
        const RunResult r = RunProgram({"/bin/sh", "-c", script});
        // Each run did its work; one that finds a hardware break stored over the pseudo-terminal
        // (its own or the other's) names that as the problem that remains.
        bool done = r.out.size() == 6;
        for (int k = 0; k < 3 && done; ++k) {
            const std::string err =
                ReadFile(dir / std::string(1, static_cast<char>('a' + k)) + ".err");
            done = r.out[2 * k] == '0' ||
                   (r.out[2 * k] == '1' && err.find(" is a pseudo-terminal, which cannot carry "
                                                    "the hardware break") != std::string::npos);
        }
        EXPECT_TRUE(done) << "round " << i << ": " << r.out << ReadFile(dir / "a.err")
                          << ReadFile(dir / "b.err") << ReadFile(dir / "c.err");
        const std::string reg = ReadFile(prefix + "/user.reg");
        const std::string wanted[] = {
            "\"ADCP Baud Rate\"=\"" + rate + "\"",
            std::string("\"Use Software Break\"=\"") + (i % 2 ? "0" : "1") + "\"",
            "\\\\" + out + "\\\\\"",
        };
        bool kept = true;
        for (const std::string& value : wanted) {
            EXPECT_NE(reg.find(value), std::string::npos) << "round " << i << ": lost " << value;
            kept = kept && reg.find(value) != std::string::npos;
        }
        EXPECT_EQ(fs::read_symlink(prefix + "/dosdevices/com1"), line.Path());
        if (!kept || !done)
            break;
    }
    EXPECT_EQ(Starting(prefix, "user.reg.").size(), 0u);
    EXPECT_EQ(Starting(prefix + "/dosdevices", "com1.").size(), 0u);
}

// A run that finds the prefix taken says so, waits, and then does its work.
TEST(SideBySide, ARunWaitsForTheOneBeforeAndSaysSo) {
    PtyLine line;
    TestDir dir;
    const std::string prefix = WorkingPrefix(dir, line);
    const std::string lockName = prefix + "/.vantrel-setup.lock";
    const int held = open(lockName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(VANTREL_SETUP_EXE, VANTREL_SETUP_EXE, "--prefix", prefix.c_str(), "--baud", "57600",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    const std::string waiting =
        "vantrel-setup: waiting for another vantrel-setup run in " + prefix + " to finish\n";
    std::string said;
    char buffer[512];
    while (said.size() < waiting.size()) {
        pollfd fd{err[0], POLLIN, 0};
        if (poll(&fd, 1, 20000) <= 0)
            break;
        const ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(said, waiting);
    EXPECT_EQ(ReadFile(prefix + "/user.reg").find("\"57600\""), std::string::npos)
        << "written while the prefix was taken";

    // Let go as a run does: the name first, then the lock.
    unlink(lockName.c_str());
    close(held);
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said, waiting);
    EXPECT_NE(ReadFile(prefix + "/user.reg").find("\"ADCP Baud Rate\"=\"57600\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status(lockName))) << "the lock file is left behind";
}

TEST(SetupPaths, ADotDotAfterALinkMeansTheParentOfItsTarget) {
    struct Case {
        const char* name;
        std::vector<std::string> args; // run in the test's folder
        std::string made;              // relative to that folder
        std::string notMade;
        std::string stored; // the end of the stored output folder, "" for none
    };
    const Case cases[] = {
        {"--output through a link, then ..",
         {"--prefix", "p", "--output", "@/link/../ADCP"},
         "deep/ADCP",
         "ADCP",
         "\\\\deep\\\\ADCP\\\\\""},
        {"a relative --output through a relative link, then ..",
         {"--prefix", "p", "--output", "rel/../Runs"},
         "deep/Runs",
         "Runs",
         "\\\\deep\\\\Runs\\\\\""},
        {"--output through a link, .. twice",
         {"--prefix", "p", "--output", "rel/../../x/../Two"},
         "Two",
         "deep/Two",
         "\\\\Two\\\\\""},
        {"--prefix through a link, then ..",
         {"--prefix", "@/link/../P", "--baud", "9600"},
         "deep/P/dosdevices",
         "P",
         ""},
    };
    for (const Case& c : cases) {
        TestDir dir;
        fs::create_directories(dir / "deep/inner");
        fs::create_symlink(dir / "deep/inner", dir / "link");
        fs::create_symlink("deep/inner", dir / "rel");
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            if (arg.starts_with('@'))
                arg = dir.Path().string() + arg.substr(1);
            args.push_back(arg);
        }
        const RunResult r = SetupIn(dir.Path().string(), args);
        EXPECT_TRUE(fs::is_directory(dir / c.made)) << c.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir / c.notMade)) << c.name;
        if (!c.stored.empty()) {
            EXPECT_NE(ReadFile(dir / "p/user.reg").find(c.stored), std::string::npos)
                << c.name << "\n"
                << ReadFile(dir / "p/user.reg");
        }
    }
}

TEST(SetupLeftovers, AKilledRunsTemporariesGoAtTheNextRunAndNothingElse) {
    PtyLine line;
    TestDir dir;
    const std::string prefix = WorkingPrefix(dir, line);
    enum class Kind { File, Link, Folder, Fifo };
    struct Planted {
        std::string name;
        Kind kind;
        bool ours;
    };
    const Planted planted[] = {
        {"user.reg.vantrel-setup-Ab12Cd", Kind::File, true},
        {"system.reg.vantrel-setup-Xy34Zw", Kind::File, true},
        {"dosdevices/com1.vantrel-setup-Qq11Rr", Kind::Link, true},
        {"dosdevices/com7.vantrel-setup-0aB9zZ", Kind::Link, true},
        {"dosdevices/z:.vantrel-setup-Mm22Nn", Kind::Link, false},
        {"dosdevices/com1.vantrel-setup", Kind::Link, true}, // the fixed name of earlier versions
        {"user.reg.backup", Kind::File, false},
        {"user.reg.vantrel-setup-Ab12C", Kind::File, false},
        {"user.reg.vantrel-setup-Ab12Cd7", Kind::File, false},
        {"user.reg.vantrel-setup-Ab_2Cd", Kind::File, false},
        {"user.reg.vantrel-setup-Dd12Ee", Kind::Folder, false},
        {"user.reg.vantrel-setup-Ll12Mm", Kind::Link, false},
        {"system.reg.vantrel-setup-Ff12Gg", Kind::Fifo, false},
        {"dosdevices/com1.vantrel-setup-Rr12Ss", Kind::File, false},
        {"dosdevices/user.reg.vantrel-setup-Tt12Uu", Kind::File, false},
        {"drive_c/user.reg.vantrel-setup-Hh12Ii", Kind::File, false},
    };
    for (const Planted& p : planted) {
        const std::string path = prefix + "/" + p.name;
        switch (p.kind) {
        case Kind::File:
            WriteFile(path, "WINE REGISTRY Version 2\n");
            break;
        case Kind::Link:
            fs::create_symlink(line.Path(), path);
            break;
        case Kind::Folder:
            fs::create_directories(path);
            break;
        case Kind::Fifo:
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        }
    }
    // Another account's temporary (root sees one): not this run's to remove, so it is named.
    const std::string foreign = prefix + "/user.reg.vantrel-setup-Oo12Pp";
    if (geteuid() == 0) {
        WriteFile(foreign, "WINE REGISTRY Version 2\n");
        Give(foreign, {4323, 4323, 0600});
    }
    const RunResult r = RunSetup({"--prefix", prefix, "--break", "software"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Planted& p : planted)
        EXPECT_EQ(fs::exists(fs::symlink_status(prefix + "/" + p.name)), !p.ours) << p.name;
    ExpectBreakChangedOnly(prefix, line);
    if (geteuid() == 0) {
        EXPECT_TRUE(fs::exists(foreign));
        EXPECT_EQ(r.err, "vantrel-setup: " + foreign +
                             " (uid 4323) bears the name of a set-up run's temporary but was not "
                             "made by this account, so it is left; remove it if no vantrel-setup "
                             "run is going on\n");
    }
}

// Killed partway through writing its new user.reg, or its new system.reg: the next run clears it.
// The kill comes from a limit on the size of a file the run may write, so it always falls inside
// that file's write, however fast the file system and however late this test gets the processor.
TEST(SetupLeftovers, ARunKilledMidWriteLeavesNothingAfterTheNext) {
    constexpr rlim_t kLimit = 256 * 1024;
    for (const std::string file : {"user.reg", "system.reg"}) {
        PtyLine line;
        TestDir dir;
        const std::string prefix = WorkingPrefix(dir, line);
        // Other keys beyond the limit in the file the run is to stop in; the other stays small.
        std::string big = ReadFile(prefix + "/" + file) + "\n[Software\\\\Big] 1700000000\n";
        for (int i = 0; i < 20000; ++i)
            big += "\"v" + std::to_string(i) + "\"=\"" + std::string(40, 'x') + "\"\n";
        ASSERT_GT(big.size(), 2 * kLimit);
        WriteFile(prefix + "/" + file, big);

        const pid_t pid = fork();
        if (pid == 0) {
            const rlimit size{kLimit, kLimit};
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_FSIZE, &size);
            setrlimit(RLIMIT_CORE, &noCore);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(VANTREL_SETUP_EXE, VANTREL_SETUP_EXE, "--prefix", prefix.c_str(), "--port",
                  line.Path().c_str(), "--baud", "19200", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
            << file << ": the run was not stopped by the size limit (status " << status << ")";
        const std::vector<std::string> left = Starting(prefix, file + ".");
        ASSERT_EQ(left.size(), 1u) << file << ": the run left no half-written file";
        EXPECT_EQ(fs::file_size(prefix + "/" + left[0]), kLimit) << file;

        const RunResult next = RunSetup({"--prefix", prefix, "--break", "software"});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(Starting(prefix, "user.reg.").size(), 0u) << file;
        EXPECT_EQ(Starting(prefix, "system.reg.").size(), 0u) << file;
        EXPECT_EQ(Starting(prefix + "/dosdevices", "com1.").size(), 0u) << file;
        EXPECT_EQ(Starting(prefix, ".vantrel-setup").size(), 0u) << file;
        ExpectBreakChangedOnly(prefix, line);
        EXPECT_NE(ReadFile(prefix + "/" + file).find("\"v19999\"=\""), std::string::npos) << file;
    }
}
