/*
 * Keeps replaceable program and current directories behind one mutex, falling back to the
 * platform's answer whenever no replacement is set, and builds the client's file paths from them.
 * It also derives the user's temporary and state folders, and checks a directory by creating it
 * and opening a probe file there through AtomicFile. Setters and getters may be called from any
 * thread.
 */
#include "zvkevents/client/places.h"

#include <mutex>

#include "evlink9/translation.h"
#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "platform/userdirs.h"

namespace evlink {

namespace {

std::string pfNative(const std::string& path) { return zvk::platform::nativePath(path); }

std::mutex g_lock;
std::string g_program;
std::string g_current;

} // namespace

std::string ProgramDirectory()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // An empty string means no replacement is set; the lock is released before the platform is
        // asked.
        if (!g_program.empty())
            return g_program;
    }
    return zvk::platform::programDirectory();
}

std::string CurrentDirectory()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_current.empty())
            return g_current;
    }
    return zvk::platform::currentDirectory();
}

void SetProgramDirectory(std::string directory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_program = std::move(directory);
}

void SetCurrentDirectory(std::string directory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_current = std::move(directory);
}

std::string DefaultBufferPath() { return ProgramDirectory() + "/Message/BufferMesage.xml"; }

std::string UserTempDirectory()
{
    const std::string folder = zvk::platform::privateTempFolder();
    // An empty folder stays empty, so callers get "" rather than "/" when none can be had.
    return folder.empty() ? folder : folder + "/";
}

std::string UserStateDirectory()
{
    const std::string state = zvk::platform::stateFolder();
    return state.empty() ? state : state + "/zvk/";
}

bool EnsureWritableDirectory(const std::string& directory)
{
    if (directory.empty() || !zvk::platform::makeFolders(directory))
        return false;
    // A file can be made in it: the writer's own temporary file, dropped.
    std::string probe = pfNative(directory);
    // The slash is added only when missing: "/tmp/x" and "/tmp/x/" both give "/tmp/x/.zvk-probe".
    if (probe.back() != '/')
        probe += '/';
    zvk::platform::AtomicFile file;
    if (!file.open(probe + ".zvk-probe"))
        return false;
    file.abandon();
    return true;
}

} // namespace evlink

std::string CTranslationCache::DefaultPath() { return evlink::CurrentDirectory() + "/TLang.xml"; }
