// Giving up root after the port rights: the rights ioperm() granted belong to the process and
// stay when its user changes, and nothing after them needs root.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/privileges.h"
#include "platform/startup.h"

namespace {

// A user or group number as sudo writes it: decimal digits only.
bool idnumber(const char* text, unsigned long& out)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return *end == '\0' && errno == 0 && out < 0xFFFFFFFFUL;
}

// Every capability of the process given up: one the program file was given for the ports
// (CAP_SYS_RAWIO) is for them alone. Without any, nothing changes.
void givecapabilitiesup()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capset, &header, none) != 0)
        startfail("giving up the capabilities");
}

} // namespace

void giveuproot()
{
    if (geteuid() != 0) {
        givecapabilitiesup();
        return;
    }
    unsigned long uid = getuid(), gid = getgid();
    bool groupgiven = true; // sudo's SUDO_GID, a set-user-ID program's own group
    if (uid == 0) {
        // The variables count only for a process that root started: a set-user-ID program
        // takes its user from the system above, not from what its caller may set.
        unsigned long sudouid = 0, sudogid = 0;
        struct stat folder{};
        if (idnumber(std::getenv("SUDO_UID"), sudouid) && idnumber(std::getenv("SUDO_GID"), sudogid)) {
            uid = sudouid;
            gid = sudogid;
        } else if (stat(".", &folder) == 0) {
            uid = folder.st_uid;
            gid = folder.st_gid;
            groupgiven = false;
        } else {
            startfail("giving up root: the folder served");
        }
    }
    if (uid == 0)
        return; // sudo run by root, or root's own folder: root it stays, as asked
    // The user's own groups, as a login gives them; a number without an account has only its
    // group. A folder's owner serves with the owner's primary group, not the folder's.
    const passwd* account = getpwuid(static_cast<uid_t>(uid));
    char name[256] = ""; // copied: the account lookup's storage is the next lookup's
    if (account && std::snprintf(name, sizeof name, "%s", account->pw_name) >= static_cast<int>(sizeof name))
        account = nullptr;
    if (account && !groupgiven)
        gid = account->pw_gid;
    auto group = static_cast<gid_t>(gid);
    int grouped = account ? initgroups(name, group) : setgroups(1, &group);
    if (grouped != 0 || setresgid(group, group, group) != 0 ||
        setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) != 0)
        startfail("giving up root for user %lu", uid);
    // For good: no way back to root remains.
    if (setuid(0) == 0) {
        errno = EPERM;
        startfail("giving up root for user %lu", uid);
    }
}
