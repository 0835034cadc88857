#include "zvkevents/client/places.h"

#include <mutex>

#include "evlink9/translation.h"
#include "platform/fs.h"

namespace evlink {

namespace {

std::mutex g_lock;
std::string g_program;
std::string g_current;

} // namespace

std::string ProgramDirectory()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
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

} // namespace evlink

std::string CTranslationCache::DefaultPath() { return evlink::CurrentDirectory() + "/TLang.xml"; }
