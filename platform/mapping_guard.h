// Mappings of objects another process may shrink. Touching a mapped page
// beyond the end of a shrunk object raises SIGBUS; a size check before each
// touch cannot close the instant between the check and the touch. A guarded
// mapping is watched by a SIGBUS handler instead: a fault inside it replaces
// the whole mapping with private zeroed memory, marks it faulted and lets
// the touch go on, so the owner sees a shrunk object as an error (it looks
// at faulted() after its touches) and never as a signal.
//
// The handler is installed when the first mapping is guarded. A fault
// outside every guarded mapping goes to the handler that was there before
// (or to the default action, which ends the process as before).
#pragma once

#include <cstddef>

namespace zvk::platform {

class MappingGuard {
public:
    MappingGuard() = default;
    // Guards [begin, begin + length). When every slot is taken the mapping
    // goes unguarded (faulted() stays false; the size checks remain).
    MappingGuard(void* begin, std::size_t length);
    ~MappingGuard() { stop(); }
    // Stops guarding; before the mapping is unmapped, since its addresses
    // may be given to another mapping.
    void stop();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    // Whether a touch of the mapping faulted: the object shrank, and what
    // was read from the mapping since is zeros, not the object's bytes.
    bool faulted() const;
    bool guarded() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

} // namespace zvk::platform
