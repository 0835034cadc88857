// The transport seam of the network layer: the operations every transport
// provides (one table each, in slot order), the frame header handed to them,
// the growing block a received body is read into, and the table of the
// three transports.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "netlayer/frame.h"
#include "zkrm32.h"

namespace zvk::ncp {

// The 12-byte frame header as the layer hands it to a transport: the length
// in host order; the transport writes it in its own byte order.
struct Frame {
    std::uint32_t magic;
    std::uint32_t length;
    std::uint8_t kind;
    std::uint8_t pad[3];
};
static_assert(sizeof(Frame) == 12, "frame header is 12 bytes");
static_assert(offsetof(Frame, length) == 4 && offsetof(Frame, kind) == 8, "frame header layout");

// Fills the header a transport's receive hands back.
inline void setReceivedFrame(Frame* frame, std::uint32_t length, std::uint8_t kind)
{
    *frame = Frame{};
    frame->magic = kFrameMagic;
    frame->length = length;
    frame->kind = kind;
}

// The largest body a transport accepts from the wire: 1 GiB. A longer
// length is refused before anything is allocated (-2009, the connection is
// dropped). Below it, the body's memory grows only as its bytes arrive, so
// a length that the peer does not back with bytes costs little.
inline constexpr std::uint32_t kMaxBody = 1024u * 1024u * 1024u;

// A received body's block (of rm_getMem) that grows as its bytes arrive:
// it starts at kFirstBodyBlock (or the length when smaller) and doubles,
// never beyond twice what has arrived, so a length that the peer does not
// back with bytes costs little on every transport. Freed unless taken.
class BodyBlock {
public:
    static constexpr std::uint32_t kFirstBodyBlock = 64u * 1024u;

    BodyBlock(std::uint32_t length, std::int32_t tag) : length_(length), tag_(tag) {}
    ~BodyBlock()
    {
        if (data_)
            rm_freeMemory(data_, nullptr);
    }
    BodyBlock(const BodyBlock&) = delete;
    BodyBlock& operator=(const BodyBlock&) = delete;

    std::uint32_t length() const { return length_; }
    std::uint32_t have() const { return have_; }
    bool complete() const { return have_ == length_; }

    // Room for the next bytes, straight in the block: at least one byte while
    // the body is incomplete, at most up to its length. nullptr when the
    // block cannot grow (or the body is complete).
    std::uint8_t* room(std::size_t* size)
    {
        *size = 0;
        if (complete() || (have_ == capacity_ && !grow()))
            return nullptr;
        *size = capacity_ - have_;
        return data_ + have_;
    }
    // Counts n bytes written into room() as arrived.
    void filled(std::size_t n) { have_ += static_cast<std::uint32_t>(n); }
    // Copies n bytes in (n no more than the body still lacks); false when
    // the block cannot grow.
    bool append(const void* bytes, std::size_t n)
    {
        const auto* from = static_cast<const std::uint8_t*>(bytes);
        while (n > 0) {
            std::size_t size = 0;
            std::uint8_t* to = room(&size);
            if (!to)
                return false;
            const std::size_t step = n < size ? n : size;
            std::memcpy(to, from, step);
            filled(step);
            from += step;
            n -= step;
        }
        return true;
    }
    // Hands the block over to the caller (nullptr for an empty body).
    void* release()
    {
        void* out = data_;
        data_ = nullptr;
        return out;
    }

private:
    bool grow()
    {
        const std::uint32_t next = capacity_ == 0
                                       ? (length_ < kFirstBodyBlock ? length_ : kFirstBodyBlock)
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(length_, 2ull * capacity_));
        void* grown = data_ ? rm_extendMem(data_, next, nullptr, RM_MEM_PLAIN, 0, tag_)
                            : rm_getMem(next, nullptr, RM_MEM_PLAIN, nullptr, tag_);
        if (!grown)
            return false;
        data_ = static_cast<std::uint8_t*>(grown);
        capacity_ = next;
        return true;
    }

    std::uint8_t* data_ = nullptr;
    std::uint32_t length_;
    std::uint32_t capacity_ = 0;
    std::uint32_t have_ = 0;
    std::int32_t tag_;
};

// Size of a transport's description of an alias, terminator included.
inline constexpr std::size_t kDescribeSize = 80;

// The eight operations of a transport, in slot order.
struct TransportOps {
    // Reads the transport's settings and writes its note (kDescribeSize
    // bytes, may stay empty); non-zero disables the transport.
    int (*configure)(const char* section, char* note);
    void (*term)();
    // Reads one frame; *body is a block of rm_getMem (NULL for an empty body).
    int (*receive)(void* handle, void** body, Frame* frame);
    int (*send)(void* handle, const void* body, const Frame* frame);
    void (*close)(void** handle);
    // Writes the last error's text (kDescribeSize bytes); returns its kind.
    int (*errorText)(void* handle, char* text);
    int (*open)(void** handle, const char* alias);
    // Writes an 80-byte description of how the alias is reached.
    void (*describe)(const char* alias, char* text);
};

struct TransportStart {
    const TransportOps* ops = nullptr;
    const char* displayName = "";
    std::vector<const char*> names; // names used in "Protocol" and section names
    bool canRun = false;
};

// Start routines, one per transport (called by n_init in table order).
TransportStart startLocal();
TransportStart startNamedPipes();
TransportStart startTcp();

#ifdef ZVK_TRANSPORT_SEAM
// Fuzz builds only (exported there through zkncp32_fuzz.map): every login
// opens `ops` instead of a transport of the table; nullptr restores the
// table. Not part of any released library.
ZVK_EXPORT void installTransportForFuzzing(const TransportOps* ops);
#endif

// Static facts of the three transports, usable before n_init.
struct TransportFacts {
    const char* displayName;
    std::vector<const char*> names;
    const TransportOps* ops;
};
const std::vector<TransportFacts>& transportFacts();

} // namespace zvk::ncp
