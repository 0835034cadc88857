// ucBLOB: the system's owning byte block; ucBLOBrpc: the same block that
// writes itself into a container and reads itself back.
#pragma once

#include <cstdint>
#include <string>

class CRpcContainer;

class ucBLOB {
public:
    ucBLOB() = default;
    ucBLOB(std::uint32_t length, const void* source);
    ucBLOB(const ucBLOB& other);
    ucBLOB& operator=(const ucBLOB& other);
    virtual ~ucBLOB();

    std::uint32_t Length() const { return length_; }
    std::uint32_t Capacity() const { return capacity_; }
    const std::uint8_t* Data() const { return data_; }
    std::uint8_t* Data() { return data_; }
    bool IsEmpty() const { return length_ == 0; }

    // Sets the block to n bytes copied from `source` (zeroes when null). With
    // `keep`, storage large enough is kept; bytes beyond n are zeroed.
    // `source` may point into this block.
    void Assign(std::uint32_t n, const void* source, bool keep);
    // Appends n bytes (zeroes when `source` is null); returns the new length.
    // `source` may point into this block. Throws std::length_error when the
    // length would pass 4 GiB.
    std::uint32_t Append(std::uint32_t n, const void* source);
    std::uint32_t Append(const ucBLOB& other);

    // The address of byte i, growing the block to i + 1 bytes first when i
    // lies at or beyond the capacity.
    std::uint8_t* At(std::uint32_t i);

    // "{Empty BLOB}" or "{BLOB Length n : 0x.., 0x..}"; a non-zero limit
    // lists that many bytes and ends with " ...".
    std::string ToString(std::uint32_t limit = 0) const;

private:
    void release();

    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
    std::uint8_t* data_ = nullptr;
};

class ucBLOBrpc : public ucBLOB {
public:
    ucBLOBrpc() = default;
    ucBLOBrpc(std::uint32_t length, const void* source) : ucBLOB(length, source) {}
    ucBLOBrpc(const ucBLOB& other) : ucBLOB(other) {}
    ucBLOBrpc(const ucBLOBrpc& other) = default;
    ucBLOBrpc& operator=(const ucBLOBrpc& other) = default;
    ~ucBLOBrpc() override = default;

    // The length as unsigned int, then, when not 0, the bytes as one array of
    // unsigned chars.
    virtual CRpcContainer& Put(CRpcContainer& c);
    // On failure the block keeps what it held before.
    virtual CRpcContainer& Get(CRpcContainer& c);
};
