#include "devserver/file_transfer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
    Value value;                      // scalars and strings, decoded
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

} // namespace

struct FileTransfer::State {
    std::optional<std::filesystem::path> directory;
    std::mutex mutex; // guards the maps
    // Per connection and name: the upload being written, the download offset.
    std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<std::ofstream>> uploads;
    std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<std::ifstream>> downloads;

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

    std::filesystem::path partial(std::uint64_t connection, const std::string& name) const
    {
        return *directory / (".upload." + std::to_string(connection) + "." + name);
    }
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
        const std::filesystem::path partial = state->partial(call.connection, name);
        if (flags & kFirstUpload) {
            state->uploads[key] = std::make_unique<std::ofstream>(partial, std::ios::binary | std::ios::trunc);
        } else if (!(flags & kLater) || !state->uploads.count(key)) {
            reply.result = S_INVPARM;
            return;
        }
        std::ofstream& out = *state->uploads[key];
        if (in[3].size)
            out.write(reinterpret_cast<const char*>(in[3].data), static_cast<std::streamsize>(in[3].size));
        if (!out) {
            state->uploads.erase(key);
            std::filesystem::remove(partial);
            reply.result = S_FILEWRERR;
            return;
        }
        if (flags & kLast) {
            out.close();
            state->uploads.erase(key);
            std::error_code ec;
            std::filesystem::rename(partial, *state->directory / name, ec);
            if (ec)
                reply.result = S_FILEWRERR;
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
            auto file = std::make_unique<std::ifstream>(*state->directory / name, std::ios::binary);
            if (!*file) {
                state->downloads.erase(key);
                reply.result = S_FILEOPERR;
                return;
            }
            state->downloads[key] = std::move(file);
        } else if (!(flags & kLater) || !state->downloads.count(key)) {
            reply.result = S_INVPARM;
            return;
        }
        // The chunk is read straight into a block that the reply list takes.
        std::ifstream& file = *state->downloads[key];
        void* block = rm_getMem(most ? most : 1, nullptr, RM_MEM_PLAIN, nullptr, 0);
        if (!block)
            throw std::bad_alloc();
        file.read(static_cast<char*>(block), static_cast<std::streamsize>(most));
        const auto length = static_cast<std::uint32_t>(std::max<std::streamsize>(file.gcount(), 0));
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
