#include "devserver/file_transfer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "platform/fs.h"
#include "zkrm32.h"
#include "zvk_status.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kDownload = 36;
constexpr std::int16_t kUpload = 37;
constexpr std::uint32_t kMaxChunk = 0x40000;
constexpr std::int64_t kFirstUpload = 1, kFirstDownload = 2, kLast = 4, kLater = 8;

// One input as it lies in the request list: a chunk is not copied.
struct Input {
    Value value;                        // scalars and strings, decoded
    const std::uint8_t* data = nullptr; // arrays and blocks, in place
    std::uint32_t size = 0;
};

std::vector<Input> inputsOf(PL_DATADESC* list)
{
    std::vector<Input> out;
    PL_NODE* const start = list->cursor;
    while (list->cursor) {
        Input in;
        std::uint32_t size = 0;
        pl_peek(list, &in.value.type, nullptr, &in.value.flags, &size);
        const bool bulk = in.value.type == PL_BLOCK || in.value.type == PL_STRING || (in.value.flags & PL_FLAG_ARRAY);
        if (bulk) {
            const void* p = nullptr;
            pl_get(list, &p);
            if (p && in.value.hasValue()) {
                in.data = static_cast<const std::uint8_t*>(p);
                in.size = size;
                if (in.value.type == PL_STRING)
                    in.value.bytes.assign(in.data, in.data + size);
            }
        } else {
            std::uint8_t buf[16] = {};
            pl_get(list, buf);
            if (in.value.hasValue())
                in.value.bytes.assign(buf, buf + std::min<std::size_t>(size, sizeof buf));
        }
        out.push_back(std::move(in));
    }
    list->cursor = start;
    return out;
}

// A file being sent, read through a descriptor that closes itself.
class Download {
public:
    explicit Download(int fd) : fd_(fd) {}
    ~Download()
    {
        if (fd_ >= 0)
            platform::fileClose(fd_);
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // Reads up to `count` bytes; the bytes read, or -1.
    std::int64_t read(void* buffer, std::size_t count)
    {
        std::size_t have = 0;
        while (have < count) {
            const std::int64_t got = platform::fileRead(fd_, static_cast<char*>(buffer) + have, count - have);
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(have);
    }

private:
    int fd_;
};

} // namespace

struct FileTransfer::State {
    std::optional<std::filesystem::path> directory;
    std::mutex mutex; // guards the maps
    // Per connection and name: the upload being written (through the
    // atomic writer, so a planted link or a killed server leaves the files
    // of the folder whole), the download being read.
    std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<platform::AtomicFile>> uploads;
    std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<Download>> downloads;

    // Both functions take [name, second string, flags, ...] with a number at
    // `numberAt`; false (the result set) for a request that cannot be served.
    bool accepts(const std::vector<Input>& in, std::size_t numberAt, Reply& reply) const
    {
        if (in.size() <= numberAt || in[0].value.type != PL_STRING || !in[2].value.integer() ||
            !in[numberAt].value.integer() || !FileTransfer::acceptableName(in[0].value.text())) {
            reply.result = S_INVPARM;
            return false;
        }
        if (!directory) {
            reply.result = S_FILEOPERR;
            return false;
        }
        return true;
    }

    platform::Folder folder() const { return platform::Folder::open(directory->string()); }
};

bool FileTransfer::acceptableName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

FileTransfer::FileTransfer(RpcServer& rpc, std::optional<std::filesystem::path> directory)
    : state_(std::make_shared<State>())
{
    state_->directory = std::move(directory);
    const std::shared_ptr<State> state = state_;

    rpc.on(0, kUpload, [state](const Call& call, Reply& reply) {
        const std::vector<Input> in = inputsOf(call.inputs);
        if (!state->accepts(in, 4, reply))
            return;
        const std::string name = in[0].value.text();
        const std::int64_t flags = *in[2].value.integer();
        if (static_cast<std::uint64_t>(*in[4].value.integer()) != in[3].size) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(state->mutex);
        const auto key = std::make_pair(call.connection, name);
        if (flags & kFirstUpload) {
            auto file = std::make_unique<platform::AtomicFile>();
            if (!file->openAt(state->folder(), name)) {
                state->uploads.erase(key);
                reply.result = S_FILEOPERR;
                return;
            }
            state->uploads[key] = std::move(file);
        } else if (!(flags & kLater) || !state->uploads.count(key)) {
            reply.result = S_INVPARM;
            return;
        }
        platform::AtomicFile& out = *state->uploads[key];
        if (in[3].size && !out.write(in[3].data, in[3].size)) {
            state->uploads.erase(key); // drops the temporary file
            reply.result = S_FILEWRERR;
            return;
        }
        if (flags & kLast) {
            if (!out.commit())
                reply.result = S_FILEWRERR;
            state->uploads.erase(key);
        }
    });

    rpc.on(0, kDownload, [state](const Call& call, Reply& reply) {
        const std::vector<Input> in = inputsOf(call.inputs);
        if (!state->accepts(in, 3, reply))
            return;
        const std::string name = in[0].value.text();
        const std::int64_t flags = *in[2].value.integer();
        const auto most = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(static_cast<std::uint32_t>(*in[3].value.integer()), kMaxChunk));
        std::lock_guard lock(state->mutex);
        const auto key = std::make_pair(call.connection, name);
        if (flags & kFirstDownload) {
            // Opened without following a link: only a regular file of the
            // folder itself is sent, never a folder or what a link names.
            const int fd = platform::openFileBeneath(state->folder(), name);
            if (fd < 0) {
                state->downloads.erase(key);
                reply.result = S_FILEOPERR;
                return;
            }
            state->downloads[key] = std::make_unique<Download>(fd);
        } else if (!(flags & kLater) || !state->downloads.count(key)) {
            reply.result = S_INVPARM;
            return;
        }
        // The chunk is read straight into a block that the reply list takes.
        Download& file = *state->downloads[key];
        void* block = rm_getMem(most ? most : 1, nullptr, RM_MEM_PLAIN, nullptr, 0);
        if (!block)
            throw std::bad_alloc();
        const std::int64_t got = file.read(block, most);
        if (got < 0) {
            rm_freeMemory(block, nullptr);
            state->downloads.erase(key);
            reply.result = S_FILERDERR;
            return;
        }
        const auto length = static_cast<std::uint32_t>(got);
        if (length < most)
            state->downloads.erase(key); // the short chunk ends the download
        if (pl_put(reply.outputs, PL_BLOCK, PL_FLAG_TAKE, block, length) != S_OKAY) {
            rm_freeMemory(block, nullptr);
            throw std::bad_alloc();
        }
        pl_put(reply.outputs, PL_ULONG, 0, &length, 0);
    });
}

const std::optional<std::filesystem::path>& FileTransfer::directory() const { return state_->directory; }

} // namespace zvk::dev
