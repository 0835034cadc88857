#include "devserver/file_transfer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "zvk_status.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kDownload = 36;
constexpr std::int16_t kUpload = 37;
constexpr std::uint32_t kMaxChunk = 0x40000;
constexpr std::int64_t kFirstUpload = 1, kFirstDownload = 2, kLast = 4, kLater = 8;

} // namespace

struct FileTransfer::State {
    std::optional<std::filesystem::path> directory;
    std::mutex mutex; // guards the maps
    // Per connection and name: the upload being written, the download offset.
    std::map<std::pair<std::uint64_t, std::string>, std::unique_ptr<std::ofstream>> uploads;
    std::map<std::pair<std::uint64_t, std::string>, std::uint64_t> downloads;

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
        const Values& in = call.values;
        if (in.size() < 5 || in[0].type != PL_STRING || !in[2].integer() || !in[4].integer() ||
            !FileTransfer::acceptableName(in[0].text())) {
            reply.result = S_INVPARM;
            return;
        }
        if (!state->directory) {
            reply.result = S_FILEOPERR;
            return;
        }
        const std::string name = in[0].text();
        const std::int64_t flags = *in[2].integer();
        const std::vector<std::uint8_t>& chunk = in[3].bytes;
        if (static_cast<std::uint64_t>(*in[4].integer()) != chunk.size()) {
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
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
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
        const Values& in = call.values;
        if (in.size() < 4 || in[0].type != PL_STRING || !in[2].integer() || !in[3].integer() ||
            !FileTransfer::acceptableName(in[0].text())) {
            reply.result = S_INVPARM;
            return;
        }
        if (!state->directory) {
            reply.result = S_FILEOPERR;
            return;
        }
        const std::string name = in[0].text();
        const std::int64_t flags = *in[2].integer();
        const std::uint64_t most = std::min<std::uint64_t>(static_cast<std::uint32_t>(*in[3].integer()), kMaxChunk);
        std::lock_guard lock(state->mutex);
        const auto key = std::make_pair(call.connection, name);
        if (flags & kFirstDownload)
            state->downloads[key] = 0;
        else if (!(flags & kLater) || !state->downloads.count(key)) {
            reply.result = S_INVPARM;
            return;
        }
        std::ifstream file(*state->directory / name, std::ios::binary);
        if (!file) {
            state->downloads.erase(key);
            reply.result = S_FILEOPERR;
            return;
        }
        std::uint64_t& offset = state->downloads[key];
        std::vector<std::uint8_t> chunk(most);
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(most));
        chunk.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        offset += chunk.size();
        if (chunk.size() < most)
            state->downloads.erase(key); // the short chunk ends the download
        reply.addBlock(chunk);
        const auto length = static_cast<std::uint32_t>(chunk.size());
        pl_put(reply.outputs, PL_ULONG, 0, &length, 0);
    });
}

const std::optional<std::filesystem::path>& FileTransfer::directory() const { return state_->directory; }

} // namespace zvk::dev
