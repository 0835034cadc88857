// File transfer over the server's system module: an upload sends the local
// file in chunks of 256 KiB (function 37), a download asks for chunks until
// one is shorter than 256 KiB (function 36). The server knows the file by
// the base name of the local path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "admin/sysreply.h"
#include "common/callfront.h"
#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "runtime/owned.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace {

namespace pf = zvk::platform;

constexpr int16_t kSystem = RPC_MODULE_SYSTEM;
constexpr int16_t kDownloadChunk = 36;
constexpr int16_t kUploadChunk = 37;
constexpr uint32_t kChunk = 0x40000;

// Chunk flags.
constexpr int16_t kFirstUpload = 1;
constexpr int16_t kFirstDownload = 2;
constexpr int16_t kLast = 4;
constexpr int16_t kLater = 8;

// The text after the last path separator ("/", "\" or ":"); empty when that
// is no file name the server may be given (empty, "." or "..").
std::string_view baseName(std::string_view path)
{
    const std::size_t at = path.find_last_of("/\\:");
    const std::string_view base = at == std::string_view::npos ? path : path.substr(at + 1);
    return base == "." || base == ".." ? std::string_view() : base;
}

// A file handle closed once, on every path.
class File {
public:
    explicit File(int handle = -1) : handle_(handle) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }
    int get() const { return handle_; }
    bool valid() const { return handle_ >= 0; }
    // 0, or -1 when closing failed (or it was not open).
    int close()
    {
        const int h = handle_;
        handle_ = -1;
        return h >= 0 ? pf::fileClose(h) : -1;
    }

private:
    int handle_;
};

// Reads until `count` bytes came or the file ended: the bytes read, or -1.
int64_t readFull(int handle, char* buffer, uint32_t count)
{
    uint32_t have = 0;
    while (have < count) {
        const int64_t got = pf::fileRead(handle, buffer + have, count - have);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        have += static_cast<uint32_t>(got);
    }
    return have;
}

// Asks for the next chunk of a download and hands out the bytes that
// actually arrived; `length` must say the same, and a chunk never holds more
// than the 256 KiB asked for.
int16_t downloadChunk(const std::string& name, const char* second, int16_t flags, uint16_t session,
                      zvk::adm::SystemReply& reply, std::span<const std::uint8_t>& chunk)
{
    zvk::PlListPtr request = zvk::adm::newRequest();
    if (!request)
        return S_NOMEMORY;
    const uint32_t wanted = kChunk;
    int16_t status = S_OKAY;
    if ((status = pl_put(request.get(), PL_STRING, 0, name.c_str(), 0)) != S_OKAY ||
        (status = pl_put(request.get(), PL_STRING, 0, second, 0)) != S_OKAY ||
        (status = pl_put(request.get(), PL_SHORT, 0, &flags, 0)) != S_OKAY ||
        (status = pl_put(request.get(), PL_ULONG, 0, &wanted, 0)) != S_OKAY ||
        (status = zvk::adm::putSession(request.get(), session)) != S_OKAY)
        return status;
    if ((status = reply.call(kDownloadChunk, std::move(request), session)) != S_OKAY)
        return status;
    uint32_t length = 0;
    if ((status = reply.bytes(chunk)) != S_OKAY || (status = reply.number(length)) != S_OKAY)
        return status;
    if (chunk.size() > kChunk || length != chunk.size())
        return S_RPCPARMMISMATCH;
    return S_OKAY;
}

// The name the server gets for a local path: 0, -52 for a NULL argument,
// -1065 for a path without a file name.
int16_t serverName(const char* path, const char* second, std::string& name)
{
    if (!path || !second)
        return S_INVNULL;
    name = baseName(path);
    return name.empty() ? S_INVPARM : S_OKAY;
}

} // namespace

ZVK_EXPORT int16_t ZKAPI sys_s_sendfile(const char* name, const char* second, int16_t flags, char* data,
                                        uint32_t length, uint16_t session)
{
    return zvk::callChecked(kSystem, kUploadChunk, {"%s%s%hd%*c%lu%hz", nullptr}, name, second, flags, length, data,
                            length, session);
}

extern "C" {

ZVK_EXPORT int16_t ZKAPI s_fileSend(const char* path, const char* second, uint16_t session)
{
    std::string name;
    if (const int16_t status = serverName(path, second, name); status != S_OKAY)
        return status;
    zvk::RmBlockPtr buffer(rm_getMem(kChunk, nullptr, RM_MEM_PLAIN, nullptr, 0));
    if (!buffer)
        return S_NOMEMORY;
    char* const chunk = static_cast<char*>(buffer.get());
    File file(pf::fileOpen(path, pf::kOpenRead, pf::Share::Compat));
    if (!file.valid())
        return S_FILEOPERR;

    int16_t flags = kFirstUpload;
    for (;;) {
        const int64_t got = readFull(file.get(), chunk, kChunk);
        if (got < 0)
            return S_FILERDERR;
        if (got < kChunk) {
            file.close();
            flags |= kLast;
        }
        const int16_t status = sys_s_sendfile(name.c_str(), second, flags, chunk, static_cast<uint32_t>(got), session);
        if (status != S_OKAY)
            return status;
        if (flags & kLast)
            return S_OKAY;
        flags = kLater;
    }
}

ZVK_EXPORT int16_t ZKAPI s_fileRecv(const char* path, const char* second, uint16_t session)
{
    std::string name;
    if (const int16_t status = serverName(path, second, name); status != S_OKAY)
        return status;

    // Everything goes into a temporary file beside the target (the atomic
    // writer), which replaces the target only once it is complete.
    pf::AtomicFile file;
    if (!file.open(path))
        return S_FILEOPERR;

    int16_t status = S_OKAY;
    int16_t flags = kFirstDownload;
    zvk::adm::SystemReply reply;
    for (;;) {
        std::span<const std::uint8_t> chunk;
        status = downloadChunk(name, second, flags, session, reply, chunk);
        if (status != S_OKAY)
            break;
        if (!chunk.empty() && !file.write(chunk.data(), chunk.size())) {
            status = S_FILEWRERR;
            break;
        }
        if (chunk.size() < kChunk)
            break;
        flags = kLater;
    }
    if (status == S_OKAY && !file.commit())
        status = S_FILEWRERR;
    return status; // a replacement not committed leaves no temporary file
}

} // extern "C"
