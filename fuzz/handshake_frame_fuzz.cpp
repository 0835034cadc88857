// The frame header and the handshake body as a server sends them: decoding
// never fails badly, and what decodes encodes back to the same fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "netlayer/frame.h"

namespace {

using namespace zvk::ncp;

#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok))                                                                                                     \
            std::abort();                                                                                              \
    } while (0)

void header(std::span<const std::uint8_t> in, LengthOrder order)
{
    const auto h = decodeFrameHeader(in, order);
    if (!h)
        return;
    check(in.size() >= kFrameHeaderSize);
    std::uint8_t out[kFrameHeaderSize];
    encodeFrameHeader(out, h->length, static_cast<FrameKind>(h->kind), order);
    // Magic, length and kind come back byte for byte; the padding is ours.
    check(std::memcmp(out, in.data(), 9) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    header(bytes, LengthOrder::Little);
    header(bytes, LengthOrder::Big);

    const auto hs = decodeHandshake(bytes);
    if (!hs)
        return 0;
    check(size >= kHandshakeFixedSize + hs->block.size());
    check(hs->product.size() <= kProductNameSize);
    // A name that fills all 24 bytes has no terminator: it goes out cut to
    // 23 characters, so only shorter names come back unchanged.
    if (hs->product.size() == kProductNameSize)
        return 0;
    const auto again = decodeHandshake(encodeHandshake(*hs));
    check(again && again->version == hs->version && again->product == hs->product &&
          again->systemType == hs->systemType && again->level == hs->level && again->block == hs->block);
    return 0;
}
