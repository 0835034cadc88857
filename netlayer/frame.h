// The network layer's frame header and handshake body: pure byte codecs,
// shared by the client transports and the development server.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zvk::ncp {

inline constexpr std::uint32_t kFrameMagic = 0xB6298C23u;
inline constexpr std::size_t kFrameHeaderSize = 12;
inline constexpr std::uint32_t kHandshakeVersion = 0x00030001u;
inline constexpr std::size_t kHandshakeFixedSize = 32; // body = 32 + block
inline constexpr std::size_t kProductNameSize = 24;
inline constexpr const char* kProductName = "Orvik Database Server";
inline constexpr std::uint8_t kNativeSystemType = 148;

enum class FrameKind : std::uint8_t { Data = 0, Handshake = 1, Logout = 2 };

// Byte order of the frame's length field: big-endian on TCP/IP, native
// (little-endian) on the other transports. The magic is always little-endian.
enum class LengthOrder { Little, Big };

struct FrameHeader {
    std::uint32_t length = 0;
    std::uint8_t kind = 0;
};

void encodeFrameHeader(std::uint8_t out[kFrameHeaderSize], std::uint32_t bodyLength, FrameKind kind, LengthOrder order);
// nullopt when the magic is wrong. The kind is returned as it stands; the
// caller decides what an unknown kind means.
std::optional<FrameHeader> decodeFrameHeader(std::span<const std::uint8_t> in, LengthOrder order);

struct Handshake {
    std::uint32_t version = kHandshakeVersion;
    std::string product = kProductName; // at most 23 characters on the wire
    std::uint8_t systemType = kNativeSystemType;
    std::uint8_t level = 0;
    std::vector<std::uint8_t> block; // key-exchange block, at most 65535
};

std::vector<std::uint8_t> encodeHandshake(const Handshake& hs);
// nullopt when the body is shorter than 32 bytes or shorter than its block
// length says; the product name is read up to its terminator within 24 bytes.
std::optional<Handshake> decodeHandshake(std::span<const std::uint8_t> body);

} // namespace zvk::ncp
