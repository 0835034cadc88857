// Frames, CRpcCli and CRpcSrv.
#include "rpcem/orvikrpc.h"

#include <cxxabi.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "platform/winerror.h"
#include "zkrpc32.h"

// The RPC layer's rpc_call is not referenced from here: a weak or
// unversioned reference would bind to any rpc_call in the process, and
// libtirpc exports one. The deliverable that links the RPC layer hands its
// rpc_call to CRpcCli::SetTransport when it is loaded; until then a call
// fails with a status instead of reaching a stranger's function.

namespace {

constexpr const char* kFile = "orvikrpc";
constexpr int kOutOfMemory = zvk::platform::kErrorOutOfMemory;
// S_RPCINTERR: a call without an RPC layer to carry it.
constexpr int kNoTransportStatus = -5001;
constexpr std::uint32_t kFrameHeaderSize = sizeof(RpcFrameHeader);

[[noreturn]] void Fail(int kind, int code, int line, const char* function)
{
    throw CUsrvLiteEx(kind, code, line, kFile, function);
}

std::uint32_t frameCrc(const void* data, std::uint32_t length)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    if (length)
        crc = crc32(crc, static_cast<const Bytef*>(data), length);
    return static_cast<std::uint32_t>(crc);
}

struct TransportSlot {
    std::mutex mutex;
    CRpcCli::Transport transport;
};

TransportSlot& transportSlot()
{
    static TransportSlot slot;
    return slot;
}

CRpcCli::Transport currentTransport()
{
    TransportSlot& slot = transportSlot();
    std::lock_guard lock(slot.mutex);
    return slot.transport;
}

// Frees a parameter list on every way out.
struct ListGuard {
    PL_DATADESC* list;
    ~ListGuard()
    {
        if (list)
            pl_free(list);
    }
};

// Frees a block of the runtime's allocator on every way out.
struct BlockGuard {
    void* block;
    explicit BlockGuard(void* b) : block(b) {}
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;
    ~BlockGuard()
    {
        if (block)
            rm_freeMemory(block, nullptr);
    }
};

// Reads the two items of a framed list (header, stored bytes) at its start
// and loads `container` from them.
void readFramedList(PL_DATADESC* list, CRpcContainer& container, const char* function)
{
    pl_seek(list, 0, 0);
    int type = 0, flags = 0;
    std::uint32_t size = 0;
    pl_peek(list, &type, nullptr, &flags, &size);
    if (type != PL_CHAR || flags != PL_FLAG_ARRAY || size != kFrameHeaderSize)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, function);
    void* headerBytes = nullptr;
    if (const int16_t st = pl_get(list, &headerBytes))
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, function);
    if (!headerBytes)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, function);
    RpcFrameHeader header;
    std::memcpy(&header, headerBytes, sizeof header);

    type = flags = 0;
    size = 0;
    pl_peek(list, &type, nullptr, &flags, &size);
    if (type != PL_CHAR || flags != PL_FLAG_ARRAY)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, function);
    void* data = nullptr;
    if (const int16_t st = pl_get(list, &data))
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, function);
    CRpcCommon::AuxRecv(container, header, data, size);
}

// Runs `body` so that nothing but CUsrvLiteEx leaves it: a failed
// allocation becomes kind 0, code 14 (out of memory), any other exception
// kind 2, code 502, both naming `function`.
template <class Body>
auto guarded(const char* function, Body body) -> decltype(body())
{
    try {
        return body();
    } catch (const CUsrvLiteEx&) {
        throw;
    } catch (const std::bad_alloc&) {
        Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, function);
    } catch (const std::exception&) {
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, function);
    } catch (const abi::__forced_unwind&) {
        throw; // a cancelled thread must go on unwinding
    } catch (...) {
        // A transport of the caller's may throw anything at all.
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, function);
    }
}

} // namespace

void CRpcCommon::AuxSend(const CRpcContainer& container, RpcFrameHeader& header, void*& data, std::uint32_t& length)
{
    guarded("CRpcCommon::AuxSend", [&] { AuxSendOnce(container, header, data, length); });
}

void CRpcCommon::AuxRecv(CRpcContainer& container, const RpcFrameHeader& header, const void* data, std::uint32_t length)
{
    guarded("CRpcCommon::AuxRecv", [&] { AuxRecvOnce(container, header, data, length); });
}

void CRpcCommon::AuxSendOnce(const CRpcContainer& container, RpcFrameHeader& header, void*& data, std::uint32_t& length)
{
    header = RpcFrameHeader{kRpcFrameMagic, 0, 0, 0, 0};
    const std::uint32_t n = container.rawSize();
    void* block = nullptr;
    std::uint32_t stored = 0;
    if (n <= kRpcStoredLimit) {
        block = rm_getMem(n, nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(0, __LINE__));
        if (!block)
            Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, "CRpcCommon::AuxSend");
        std::uint32_t room = n;
        try {
            container.rawSave(block, room);
        } catch (...) {
            rm_freeMemory(block, nullptr);
            throw;
        }
        header.method = kRpcMethodStored;
        stored = n;
    } else {
        std::vector<std::uint8_t> raw(n);
        std::uint32_t room = n;
        container.rawSave(raw.data(), room);
        const uLong bound = compressBound(n);
        if (bound > 0xFFFFFFFFul)
            Fail(CUsrvLiteEx::kContainer, RPC_ERR_ZLIB, __LINE__, "CRpcCommon::AuxSend");
        block = rm_getMem(static_cast<std::uint32_t>(bound), nullptr, RM_MEM_PLAIN, nullptr, RM_TAG(0, __LINE__));
        if (!block)
            Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, "CRpcCommon::AuxSend");
        uLongf packed = bound;
        if (compress(static_cast<Bytef*>(block), &packed, raw.data(), n) != Z_OK) {
            rm_freeMemory(block, nullptr);
            Fail(CUsrvLiteEx::kContainer, RPC_ERR_ZLIB, __LINE__, "CRpcCommon::AuxSend");
        }
        void* shrunk = rm_extendMem(block, static_cast<std::uint32_t>(packed), nullptr, 0, 0, RM_TAG(0, __LINE__));
        if (!shrunk) {
            rm_freeMemory(block, nullptr);
            Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, "CRpcCommon::AuxSend");
        }
        block = shrunk;
        header.method = kRpcMethodZlib;
        stored = static_cast<std::uint32_t>(packed);
    }
    header.rawLength = n;
    header.storedLength = stored;
    header.crc = frameCrc(block, stored);
    data = block;
    length = stored;
}

void CRpcCommon::AuxRecvOnce(CRpcContainer& container, const RpcFrameHeader& header, const void* data,
                             std::uint32_t length)
{
    const char* fn = "CRpcCommon::AuxRecv";
    if (header.magic != kRpcFrameMagic)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_DATA, __LINE__, fn);
    if (length != header.storedLength || (length > 0 && !data))
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, fn);
    if (frameCrc(data, length) != header.crc)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, fn);
    if (header.method == kRpcMethodStored) {
        if (header.rawLength != header.storedLength)
            Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, fn);
        std::uint32_t avail = header.rawLength;
        container.rawLoad(data, avail);
        return;
    }
    if (header.method != kRpcMethodZlib)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_DATA, __LINE__, fn);
    // No zlib stream of this stored length unpacks to more than about 1032
    // times its size; a raw length beyond that, or beyond the largest
    // container, is refused before the buffer is allocated.
    const std::uint64_t raw = header.rawLength;
    if (raw > kRpcMaxRawLength || raw > static_cast<std::uint64_t>(length) * kRpcMaxZlibRatio + 64)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, fn);
    std::vector<std::uint8_t> buffer(raw ? raw : 1);
    uLongf unpacked = static_cast<uLongf>(raw);
    const int rc = uncompress(buffer.data(), &unpacked, static_cast<const Bytef*>(data), length);
    if (rc != Z_OK) {
        char argument[128];
        std::snprintf(argument, sizeof argument, "Error %d zlib::uncompress %d %d %d", rc, static_cast<int>(length),
                      static_cast<int>(unpacked), static_cast<int>(raw));
        throw CUsrvLiteEx(CUsrvLiteEx::kContainer, RPC_ERR_ZLIB, __LINE__, kFile, std::vector<std::string>{argument},
                          fn);
    }
    if (unpacked != raw)
        Fail(CUsrvLiteEx::kContainer, RPC_ERR_INTERNAL, __LINE__, fn);
    std::uint32_t avail = header.rawLength;
    container.rawLoad(buffer.data(), avail);
}

void CRpcCli::SetTransport(Transport transport)
{
    TransportSlot& slot = transportSlot();
    std::lock_guard lock(slot.mutex);
    slot.transport = std::move(transport);
}

int CRpcCli::Call(std::int16_t module, std::int16_t function, std::int16_t session)
{
    return guarded("CRpcCli::Call", [&] { return CallOnce(module, function, session); });
}

int CRpcCli::CallOnce(std::int16_t module, std::int16_t function, std::int16_t session)
{
    const char* fn = "CRpcCli::Call";
    out_.clear();
    const Transport transport = currentTransport();
    PL_DATADESC* request = pl_alloc();
    if (!request)
        Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, fn);
    RpcFrameHeader header;
    void* data = nullptr;
    std::uint32_t length = 0;
    try {
        AuxSend(in_, header, data, length);
    } catch (...) {
        pl_free(request);
        throw;
    }
    // The stored bytes are referenced by the request list and freed here on
    // every way out, a transport that throws included.
    const BlockGuard stored{data};
    int16_t st = pl_put(request, PL_CHAR, PL_FLAG_ARRAY, &header, kFrameHeaderSize);
    if (st == 0)
        st = pl_put(request, PL_CHAR, PL_FLAG_ARRAY, data, length);
    if (st != 0) {
        pl_free(request);
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, fn);
    }

    RPC_DATA_ call{nullptr, session, 0, module, function};
    PL_DATADESC* reply = nullptr;
    int16_t result = 0;
    // The request list belongs to the call from here on, whatever it returns.
    if (transport)
        st = transport(&call, request, &reply, &result);
    else {
        pl_free(request);
        st = kNoTransportStatus;
    }
    ListGuard guard{reply};
    if (st != 0)
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, fn);
    if (!reply || pl_count(reply) == 0) {
        if (result != 0)
            Fail(CUsrvLiteEx::kStatus, result, __LINE__, fn);
        return 0;
    }
    readFramedList(reply, out_, fn);
    if (result != 0)
        Fail(CUsrvLiteEx::kStatus, result, __LINE__, fn);
    return 0;
}

void CRpcSrv::Recv()
{
    guarded("CRpcSrv::Recv", [&] {
        in_.clear();
        if (!request_ || pl_count(request_) == 0)
            return;
        readFramedList(request_, in_, "CRpcSrv::Recv");
    });
}

void CRpcSrv::Send()
{
    guarded("CRpcSrv::Send", [&] { SendOnce(); });
}

void CRpcSrv::SendOnce()
{
    const char* fn = "CRpcSrv::Send";
    if (!reply_)
        return;
    RpcFrameHeader header;
    void* data = nullptr;
    std::uint32_t length = 0;
    AuxSend(out_, header, data, length);
    void* headerBlock = rm_getMem(kFrameHeaderSize, nullptr, RM_MEM_COPY, &header, RM_TAG(0, __LINE__));
    if (!headerBlock) {
        rm_freeMemory(data, nullptr);
        Fail(CUsrvLiteEx::kWindows, kOutOfMemory, __LINE__, fn);
    }
    if (const int16_t st = pl_put(reply_, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_TAKE, headerBlock, kFrameHeaderSize)) {
        rm_freeMemory(headerBlock, nullptr);
        rm_freeMemory(data, nullptr);
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, fn);
    }
    if (const int16_t st = pl_put(reply_, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_TAKE, data, length)) {
        rm_freeMemory(data, nullptr);
        Fail(CUsrvLiteEx::kStatus, st, __LINE__, fn);
    }
}
