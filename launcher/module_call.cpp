/*
 * Calls a server extension-module function and reads its reply values. callModule packs each input
 * as a copied char array and calls the module. It then reads up to the requested number of reply
 * values and keeps each one raw or LZO1X-unpacked, depending on its first byte. arrayBlockElements
 * splits one such output into element spans that point into the caller's block.
 */
#include "launcher/module_call.h"

#include <cstring>
#include <memory>

#include <lzo/lzo1x.h>

#include "launcher/xtrun_service.h"
#include "zkadm32.h"
#include "zkrm32.h"

namespace zvk::launcher {

namespace {

// Frees the reply descriptor on every return path after the call.
struct ListFree {
    void operator()(PL_DATADESC* list) const { pl_free(list); }
};
using List = std::unique_ptr<PL_DATADESC, ListFree>;

constexpr std::uint8_t kArraySignature[16] = {0xff, 0xdd, 0x1f, 0xdd, 0xff, 0xdd, 0xdd, 0xff,
                                              0x3f, 0xdd, 0xf1, 0xdd, 0xf9, 0xad, 0xdd, 0x2f};

// Reads little-endian whatever the host order is: the bytes 01 02 00 00 give 513.
std::uint32_t le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A packed output: [unpacked length][packed length][LZO1X data]; nothing
// when it does not unpack to exactly the stated length.
std::optional<std::vector<std::uint8_t>> unpack(const std::uint8_t* data, std::uint32_t size)
{
    // The LZO library is set up once per process; if that fails, every packed output is rejected.
    static const bool ready = lzo_init() == LZO_E_OK;
    if (!ready || size < 8)
        return std::nullopt;
    const std::uint32_t unpacked = le32(data), packed = le32(data + 4);
    // The size check cannot underflow because size is at least 8 here. The unpacked length is
    // capped at 1 GiB before memory is allocated for it.
    if (packed > size - 8 || unpacked > (1u << 30))
        return std::nullopt;
    std::vector<std::uint8_t> out(unpacked);
    lzo_uint length = unpacked;
    if (lzo1x_decompress_safe(data + 8, packed, out.data(), &length, nullptr) != LZO_E_OK || length != unpacked)
        return std::nullopt;
    return out;
}

} // namespace

ModuleCallResult callModule(std::uint16_t session, std::int16_t module, std::int16_t function,
                            const std::vector<std::span<const std::uint8_t>>& inputs, std::size_t outputs)
{
    ModuleCallResult result;
    // A module number below 1 is rejected before any request is built.
    if (module < 1) {
        result.status = S_INVEM;
        return result;
    }
    PL_DATADESC* request = pl_alloc();
    if (!request) {
        result.status = S_NOMEMORY;
        return result;
    }
    for (const auto& input : inputs) {
        const std::int16_t status = pl_put(request, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, input.data(),
                                           static_cast<std::uint32_t>(input.size()));
        if (status != 0) {
            pl_free(request);
            result.status = status;
            return result;
        }
    }
    PL_DATADESC* rawReply = nullptr;
    std::int16_t functionResult = 0;
    const std::int16_t status = em_call(module, function, request, &rawReply, &functionResult, session);
    List reply(rawReply);
    // When the call itself fails, its status is returned with no outputs. Otherwise the function's
    // result becomes the status.
    if (status != 0) {
        result.status = status;
        return result;
    }
    result.status = functionResult;
    // Fewer values than requested, or a failed peek or get, end the loop early and keep the
    // outputs read so far.
    for (std::size_t i = 0; i < outputs && reply; ++i) {
        int type = 0, flags = 0;
        std::uint32_t size = 0;
        if (pl_peek(reply.get(), &type, nullptr, &flags, &size) != 0)
            break;
        const void* data = nullptr;
        if (pl_get(reply.get(), &data) != 0)
            break;
        // With this function result each value is still consumed but not kept.
        if (functionResult == -8888)
            continue;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // An empty or missing value discards all outputs and gives kBadReply. A first byte of 0
        // means raw data: {0, 'a', 'b'} gives "ab".
        if (size == 0 || !bytes) {
            result.status = kBadReply;
            result.outputs.clear();
            return result;
        }
        if (bytes[0] == 0) {
            result.outputs.emplace_back(bytes + 1, bytes + size);
            continue;
        }
        auto unpacked = unpack(bytes + 1, size - 1);
        if (!unpacked) {
            result.status = kBadReply;
            result.outputs.clear();
            return result;
        }
        result.outputs.push_back(std::move(*unpacked));
    }
    return result;
}

std::optional<std::vector<std::span<const std::uint8_t>>> arrayBlockElements(std::span<const std::uint8_t> block)
{
    // A block needs the 16-byte signature twice, then the element count at offset 32; bytes 36 to
    // 39 are not read.
    if (block.size() < 40 || std::memcmp(block.data(), kArraySignature, 16) != 0 ||
        std::memcmp(block.data() + 16, kArraySignature, 16) != 0)
        return std::nullopt;
    const std::uint32_t count = le32(block.data() + 32);
    std::vector<std::span<const std::uint8_t>> elements;
    std::size_t at = 40;
    // Each element has a 12-byte header whose length is at offset 8, followed by that many bytes.
    // For count 2 with lengths 3 and 0 the block needs 40+15+12 = 67 bytes. Since at never passes
    // the size, the subtractions cannot wrap. A count of 0 gives an empty list, and trailing bytes
    // are ignored.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (block.size() - at < 12)
            return std::nullopt;
        const std::uint32_t length = le32(block.data() + at + 8);
        if (block.size() - at - 12 < length)
            return std::nullopt;
        elements.push_back(block.subspan(at + 12, length));
        at += 12 + length;
    }
    return elements;
}

} // namespace zvk::launcher
