// Frames and the framed call. A container reaches a server function as a
// frame: a 20-byte header (magic 0xEEAA1234, method, raw length, stored
// length, CRC-32 of the stored bytes; each a little-endian uint32) and the
// container's binary form, stored as it is up to 1024 bytes and compressed
// with zlib above. The two parts travel as two char-array items of a
// parameter list. CRpcCli sends a request and reads the reply; CRpcSrv is
// the receiving side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "rpcem/rpccontainer.h"
#include "zkrm32.h"

struct RPC_DATA_;

struct RpcFrameHeader {
    std::uint32_t magic;
    std::uint32_t method;       // 0 stored, 1 zlib
    std::uint32_t rawLength;    // the container's binary size
    std::uint32_t storedLength; // bytes that follow the header
    std::uint32_t crc;          // CRC-32 of the stored bytes
};
static_assert(sizeof(RpcFrameHeader) == 20, "frame header is 20 bytes");
static_assert(offsetof(RpcFrameHeader, method) == 4 && offsetof(RpcFrameHeader, rawLength) == 8 &&
                  offsetof(RpcFrameHeader, storedLength) == 12 && offsetof(RpcFrameHeader, crc) == 16,
              "frame header layout");

inline constexpr std::uint32_t kRpcFrameMagic = 0xEEAA1234u;
inline constexpr std::uint32_t kRpcMethodStored = 0;
inline constexpr std::uint32_t kRpcMethodZlib = 1;
inline constexpr std::uint32_t kRpcStoredLimit = 1024;
// The largest container a frame may unpack to, and zlib's largest ratio of
// raw to compressed bytes (a little above 1032:1).
inline constexpr std::uint32_t kRpcMaxRawLength = 256u * 1024u * 1024u;
inline constexpr std::uint32_t kRpcMaxZlibRatio = 1032;

class CRpcCommon {
public:
    CRpcCommon() = default;
    virtual ~CRpcCommon() = default;

    // Frames `container`: fills the header; `data` receives a block from
    // rm_getMem holding `length` stored bytes, which the caller frees with
    // rm_freeMemory.
    static void AuxSend(const CRpcContainer& container, RpcFrameHeader& header, void*& data, std::uint32_t& length);
    // Checks a frame and loads its container from the `length` stored bytes
    // received.
    // Nothing but CUsrvLiteEx leaves either: a failed allocation is kind 0,
    // code 14, any other exception kind 2, code 502.
    static void AuxRecv(CRpcContainer& container, const RpcFrameHeader& header, const void* data, std::uint32_t length);

private:
    static void AuxSendOnce(const CRpcContainer& container, RpcFrameHeader& header, void*& data, std::uint32_t& length);
    static void AuxRecvOnce(CRpcContainer& container, const RpcFrameHeader& header, const void* data,
                            std::uint32_t length);

protected:
    CRpcContainer in_;  // the request
    CRpcContainer out_; // the reply
};

class CRpcCli : public CRpcCommon {
public:
    using Transport =
        std::function<std::int16_t(RPC_DATA_* call, PL_DATADESC* in, PL_DATADESC** out, std::int16_t* result)>;

    CRpcCli() = default;
    ~CRpcCli() override = default;

    CRpcContainer& In() { return in_; }
    CRpcContainer& Out() { return out_; }

    // Sends the request container to `function` of `module` on `session`
    // and loads the reply container. Returns 0; every failure throws.
    int Call(std::int16_t module, std::int16_t function, std::int16_t session);

    // Sets the call that carries requests: the RPC layer's rpc_call, handed
    // over by the deliverable that links it, or a stand-in in tests. Without
    // one, Call fails with status -5001 (S_RPCINTERR). Process-wide (per
    // deliverable that holds this library).
    static void SetTransport(Transport transport);

private:
    int CallOnce(std::int16_t module, std::int16_t function, std::int16_t session);
};

class CRpcSrv : public CRpcCommon {
public:
    CRpcSrv(PL_DATADESC* request, PL_DATADESC* reply) : request_(request), reply_(reply) {}
    ~CRpcSrv() override = default;

    CRpcContainer& In() { return in_; }
    CRpcContainer& Out() { return out_; }

    // Loads the request container from the request list.
    void Recv();
    // Frames the reply container into the reply list, which owns the blocks.
    void Send();

private:
    void SendOnce();

    PL_DATADESC* request_;
    PL_DATADESC* reply_;
};
