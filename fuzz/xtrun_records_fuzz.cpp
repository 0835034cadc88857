// The x_tRun records as a server sends them, and the checks that decide
// whether a listed name may be used on disk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "launcher/file_rules.h"
#include "launcher/xtrun_records.h"

namespace {

// True when a component of the slash-separated path is "..": the only way
// out of the folder. A name that merely starts with dots ("..ab") stays in.
bool climbsOut(const std::string& path)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zvk::launcher;
    const std::span<const std::uint8_t> bytes(data, size);
    if (size >= kFileInfoSize) {
        const FileInfo info = decodeFileInfo(bytes.first<kFileInfoSize>());
        if (safeFileEntry(info)) {
            // A usable entry never climbs out of the folder it is joined to.
            const std::string local = localRelativePath(info);
            if (local.empty() || local[0] == '/' || climbsOut(local))
                __builtin_trap();
        }
        CompareFileInfo(info, info);
    }
    if (size >= kReadRequestSize)
        (void)decodeReadStatus(bytes.first<kReadRequestSize>());
    if (auto p = shortcutInfoFrom(bytes.first(std::min(size, kShortcutInfoSize))))
        (void)safeFileName(p->name);
    return 0;
}
