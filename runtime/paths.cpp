// Path helpers that exist once, in the runtime library: the other libraries
// that compile the string and path utilities reach these through it.
#include <cstring>

#include "zkrm32.h"

extern "C" {

// The path itself when it holds no "/", else a new block (released with
// rm_freeMemory) with every "/" turned into "\".
ZVK_EXPORT const char* rm_UpdatePath(const char* path)
{
    if (!path || !std::strchr(path, '/'))
        return path;
    char* copy = static_cast<char*>(rm_getMem(0, nullptr, RM_MEM_STRDUP, path, RM_TAG(RM_MOD_STRPATH, __LINE__)));
    if (!copy)
        return nullptr;
    for (char* p = copy; *p; ++p)
        if (*p == '/')
            *p = '\\';
    return copy;
}

// The base directory of paths that begin with "." or "..". None is
// configured, so such a path stays relative to the current directory.
ZVK_EXPORT const char* rm_catpath(void) { return nullptr; }

} // extern "C"
