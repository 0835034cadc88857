// Bytes the development server keeps for its test records (the frames it
// received), copied one after the other into large blocks. A kept range is
// a pointer that shares its block, so that records made from one frame
// elsewhere (the RPC contract's requests) hold the same copy instead of one
// of their own, and a block goes once no record points into it. Appending
// costs a copy and, once per block, an allocation; no memory is cleared.
//
// Not thread-safe: the server appends under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace zvk::dev {

class RecordBytes {
public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;
    // Longer ranges get a block of their own, so that a block is never
    // left mostly unused for one of them.
    static constexpr std::size_t kOwnBlockFrom = kBlockBytes / 8;

    // A copy of `bytes` (null when they are empty).
    std::shared_ptr<const std::uint8_t> keep(std::span<const std::uint8_t> bytes)
    {
        const std::size_t n = bytes.size();
        if (n == 0)
            return {};
        if (n >= kOwnBlockFrom) {
            std::shared_ptr<std::uint8_t[]> own = std::make_shared_for_overwrite<std::uint8_t[]>(n);
            std::memcpy(own.get(), bytes.data(), n);
            return std::shared_ptr<const std::uint8_t>(own, own.get());
        }
        if (!block_ || kBlockBytes - used_ < n) {
            block_ = std::make_shared_for_overwrite<std::uint8_t[]>(kBlockBytes);
            used_ = 0;
        }
        std::uint8_t* at = block_.get() + used_;
        std::memcpy(at, bytes.data(), n);
        used_ += n;
        return std::shared_ptr<const std::uint8_t>(block_, at);
    }

    // Later copies go into a new block; this one stays while records hold it.
    void clear()
    {
        block_.reset();
        used_ = 0;
    }

private:
    std::shared_ptr<std::uint8_t[]> block_;
    std::size_t used_ = 0;
};

} // namespace zvk::dev
