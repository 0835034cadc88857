// The x_tRun records as a server sends them, and the checks that decide
// whether a listed name may be used on disk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "launcher/file_rules.h"
#include "launcher/xtrun_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zvk::launcher;
    const std::span<const std::uint8_t> bytes(data, size);
    if (size >= kFileInfoSize) {
        const FileInfo info = decodeFileInfo(bytes.first<kFileInfoSize>());
        if (safeFileEntry(info)) {
            // A usable entry never climbs out of the folder it is joined to.
            const std::string local = localRelativePath(info);
            if (local.empty() || local[0] == '/' || local.find("..") == 0 || local.find("/../") != std::string::npos)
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
