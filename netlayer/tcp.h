// The TCP/IP transport's facts, shared with the transport table and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "netlayer/transport.h"

namespace zvk::ncp {

inline constexpr const char* kTcpDisplayName = "TCP/IP";
inline std::vector<const char*> tcpNames() { return {"TCP", "TCP/IP", "TCPIP"}; }

// Bounds of the packet buffer ("PacketSize").
inline constexpr std::uint32_t kTcpMaxPacket = 32768;
inline constexpr std::int32_t kTcpMinPacket = 1402;

const TransportOps& tcpOps();
// The packet size the last configure chose.
std::uint32_t tcpPacketSize();
// Hands the transport the numbered lock "infoSem" for its caches (n_init
// makes it before taking any lock), or with -1 takes it back and deletes it
// (n_term). A lock handed over while one is held already is deleted.
void tcpSetInfoLock(std::int16_t id);

} // namespace zvk::ncp
