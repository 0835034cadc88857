// The shared-memory transport's channel layout, shared by the client
// transport, the development server's listener and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "netlayer/transport.h"
#include "platform/shm.h"

namespace zvk::ncp {

const TransportOps& shmemOps();

// A piece of a frame: at most 32768 bytes; the first holds the 12-byte
// header and at most 32756 body bytes.
inline constexpr std::uint32_t kShmPiece = 32768;
inline constexpr std::uint32_t kShmFirstBody = kShmPiece - 12;

// The mapping of a channel: the counterpart's process id, the piece length
// and the piece. Sized so that a whole piece fits behind the two words.
struct ShmView {
    std::uint32_t pid;
    std::uint32_t length;
    std::uint8_t piece[kShmPiece];
};
static_assert(sizeof(ShmView) == 8 + kShmPiece && offsetof(ShmView, piece) == 8, "channel layout");
inline constexpr std::size_t kShmMappingSize = sizeof(ShmView);

// The names of a channel's objects.
inline std::string shmMappingName(const std::string& base) { return base + "_EXT"; }
inline std::string shmSendName(const std::string& base) { return base + "_SND"; }
inline std::string shmReceiveName(const std::string& base) { return base + "_RCV"; }
inline std::string shmNextName(const std::string& base) { return base + "_PNG"; }
inline std::string shmSemaphoreName(const std::string& base) { return base + ".SEM"; }
// A client's channel: "%08lX%08lX" of its process id and connection number.
std::string shmChannelName(std::uint32_t pid, std::uint32_t number);

// A channel: the mapping and its events "_SND", "_RCV" and "_PNG".
struct ShmChannel {
    std::unique_ptr<platform::SharedObject> mapping;
    std::unique_ptr<platform::SharedEvent> send, receive, next;
    ShmView& view() const { return *reinterpret_cast<ShmView*>(mapping->data()); }
    // Creates the objects, taking over names of this user that exist
    // already (the caller makes sure that no live process holds them), or
    // opens existing ones. A name held by another user is never taken
    // over: create fails and sets *foreign.
    bool create(const std::string& base, bool* foreign = nullptr);
    bool open(const std::string& base);
    // Whether the mapping still has its size (nobody shrank it): the view
    // may be touched only then.
    bool intact() const { return mapping && mapping->intact(); }
    // Whether a touch of the view found the mapping shrunk: what was read
    // from it since is zeros (see platform::MappingGuard).
    bool faulted() const { return mapping && mapping->faulted(); }
    // Removes the four names; the objects live on for both ends.
    void unlinkNames();
    // Marks the events dead: the counterpart's waits fail at once.
    void abandon();
};

// Removes the channel objects of this user's clients whose process is gone
// (a client killed before its server opened the channel leaves its four
// names behind).
void removeStaleClientChannels();

} // namespace zvk::ncp
