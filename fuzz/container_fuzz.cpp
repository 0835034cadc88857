// Loads a container, or a frame and its container, from untrusted bytes.
// The first byte chooses: even, the rest is a container's binary form; odd,
// the next 20 bytes are a frame header and the remainder its stored bytes.
// A loaded container must save to bytes that load back to the same bytes,
// and reading typed values from it must only ever throw CUsrvLiteEx.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpcem/orvikrpc.h"
#include "rpcem/rpccontainer.h"
#include "rpcem/serial.h"
#include "rpcem/ucblob.h"

namespace {

CRpcSerialFor<ucVector<std::string>> g_strings;
CRpcSerialFor<ucVector<std::int32_t>> g_longs;
CRpcSerialFor<ucVector<bool>> g_bools;
CRpcSerialFor<ucBLOBrpc> g_blob;

void ReadEverything(CRpcContainer& c)
{
    while (!c.empty()) {
        try {
            switch (c.front().Tag()) {
            case 2: {
                std::string s;
                c.Get(s);
                break;
            }
            case 8: {
                ucVector<std::int32_t> v;
                c.Get(v);
                break;
            }
            case 11: {
                bool b;
                c.Get(b);
                break;
            }
            case 1: {
                ucVector<bool> v;
                c.Get(v);
                break;
            }
            default: {
                ucBLOBrpc blob;
                c.Get(blob);
                break;
            }
            }
        } catch (const CUsrvLiteEx&) {
            if (!c.empty())
                c.pop_front();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 0xFFFFFFFFu)
        return 0;
    CRpcContainer c;
    try {
        if ((data[0] & 1) == 0) {
            std::uint32_t n = static_cast<std::uint32_t>(size - 1);
            c.rawLoad(data + 1, n);
        } else {
            if (size < 1 + sizeof(RpcFrameHeader))
                return 0;
            RpcFrameHeader header;
            std::memcpy(&header, data + 1, sizeof header);
            const std::uint8_t* stored = data + 1 + sizeof header;
            CRpcCommon::AuxRecv(c, header, stored, static_cast<std::uint32_t>(size - 1 - sizeof header));
        }
    } catch (const CUsrvLiteEx&) {
        return 0;
    }
    // What was loaded saves and loads back to the same bytes.
    std::vector<std::uint8_t> first(c.rawSize());
    std::uint32_t n = static_cast<std::uint32_t>(first.size());
    c.rawSave(first.data(), n);
    CRpcContainer again;
    again.rawLoad(first.data(), n);
    std::vector<std::uint8_t> second(again.rawSize());
    n = static_cast<std::uint32_t>(second.size());
    again.rawSave(second.data(), n);
    if (first != second)
        std::abort();
    ReadEverything(again);
    return 0;
}
