#include "platform/configtrust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fs.h"

namespace zvk::platform {

bool trustedConfigFile(std::string_view path)
{
    const std::string native = nativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0)
        return false;
    // Named in full, so that a file found in the current directory can be
    // told from the others.
    const std::string shown = native.empty() || native.front() == '/' ? native : currentDirectory() + "/" + native;
    const uid_t owner = st.st_uid;
    if (owner != ::geteuid() && owner != 0) {
        std::fprintf(stderr, "ignoring %s: owned by user %lu, not by this user or root\n", shown.c_str(),
                     static_cast<unsigned long>(owner));
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr, "ignoring %s: writable by group or others (mode %03o)\n", shown.c_str(),
                     static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    return true;
}

} // namespace zvk::platform
