/*
 * Finds the user's folders from environment variables, falling back to the password database entry
 * of the effective user, and creates folders on request. absoluteEnv accepts only absolute values
 * and trims trailing slashes. join maps an empty base to an empty result, so a home that cannot be
 * found makes configFolder and stateFolder empty as well. privateTempFolder creates a per-user
 * folder, but hands it out only after isPrivateFolder has checked it.
 */
#include "platform/userdirs.h"

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/fs.h"
#include "platform/system.h"

namespace zvk::platform {

namespace {

std::string withoutTrailingSlashes(std::string path)
{
    // The size check keeps a lone root: "//" becomes "/", and "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The variable's value when it is an absolute path, else empty.
std::string absoluteEnv(const char* name)
{
    const auto value = getEnv(name);
    // An unset, empty or relative value such as "x/y" yields empty, so callers fall back to their
    // defaults.
    if (!value || value->empty() || value->front() != '/')
        return {};
    return withoutTrailingSlashes(*value);
}

std::string join(const std::string& base, const char* rest)
{
    if (base.empty())
        return {};
    // At the root, no second slash is added: "/" and ".config" give "/.config", not "//.config".
    return base == "/" ? base + rest : base + "/" + rest;
}

} // namespace

std::string homeFolder()
{
    if (std::string home = absoluteEnv("HOME"); !home.empty())
        return home;
    // sysconf returns -1 when the system gives no limit; 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc;
    // ERANGE means the buffer was too small. It doubles until the lookup stops failing that way or
    // the buffer reaches 1 MiB: 16384 doubles six times to 1048576, and an ERANGE at that size
    // ends the loop with rc still ERANGE.
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // An error, no entry, or a home that is not absolute all give empty.
    if (rc != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return withoutTrailingSlashes(found->pw_dir);
}

std::string configFolder()
{
    if (std::string config = absoluteEnv("XDG_CONFIG_HOME"); !config.empty())
        return config;
    return join(homeFolder(), ".config");
}

std::string stateFolder()
{
    if (std::string state = absoluteEnv("XDG_STATE_HOME"); !state.empty())
        return state;
    return join(homeFolder(), ".local/state");
}

std::string runtimeFolder() { return absoluteEnv("XDG_RUNTIME_DIR"); }

std::string privateTempFolder()
{
    std::string base = absoluteEnv("TMPDIR");
    if (base.empty())
        base = "/tmp";
    // With TMPDIR unset and euid 1000, this is "/tmp/zvk-1000".
    const std::string folder = join(base, ("zvk-" + std::to_string(::geteuid())).c_str());
    // An existing folder is accepted here; its owner and mode are judged by the check below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else may have made it first: it is used only when it is ours.
    return isPrivateFolder(folder) ? folder : std::string();
}

bool isPrivateFolder(const std::string& path)
{
    struct stat st;
    // lstat does not follow a final symbolic link, so a link fails S_ISDIR. Mask 077 covers every
    // group and other permission bit.
    return !path.empty() && ::lstat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool makeFolders(const std::string& path, unsigned mode)
{
    const std::string native = withoutTrailingSlashes(nativePath(path));
    if (native.empty())
        return false;
    // An absolute path starts scanning after its leading slash, so the first level is "/a", not
    // "".
    std::size_t pos = native.front() == '/' ? 1 : 0;
    while (pos <= native.size()) {
        std::size_t end = native.find('/', pos);
        if (end == std::string::npos)
            end = native.size();
        // An empty component, as in "a//b", is skipped. For "/a/b" the levels made are "/a", then
        // "/a/b", and pos then passes the end.
        if (end > pos) {
            const std::string level = native.substr(0, end);
            if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
                // A level that cannot be made may still exist (no write
                // access to its parent): only the result counts.
                struct stat st;
                if (::stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return false;
            }
        }
        pos = end + 1;
    }
    struct stat st;
    // The last level is checked again, because a level that was skipped or accepted above may
    // still not be a folder.
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace zvk::platform
