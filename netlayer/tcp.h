// The TCP/IP transport's facts, shared with the transport table and tests.
#pragma once

#include <cstdint>
#include <vector>

#include "netlayer/ncp.h"

namespace zvk::ncp {

inline constexpr const char* kTcpDisplayName = "TCP/IP";
inline std::vector<const char*> tcpNames() { return {"TCP", "TCP/IP", "TCPIP"}; }

// Bounds of the packet buffer ("PacketSize").
inline constexpr std::uint32_t kTcpMaxPacket = 32768;
inline constexpr std::int32_t kTcpMinPacket = 1402;

const TransportOps& tcpOps();
// The packet size the last configure chose.
std::uint32_t tcpPacketSize();

} // namespace zvk::ncp
