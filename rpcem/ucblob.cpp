/*
 * A growable byte block with separate length and capacity, kept zero beyond its bytes, plus its
 * save and load as RPC container values. Assign, Append and At may replace or zero the storage;
 * Assign and Append first copy aside a source lying inside the block. ucBLOBrpc writes a count and
 * then the bytes, and on reading checks the next value's shape before sizing the block.
 */
#include "rpcem/ucblob.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "rpcem/rpccontainer.h"
#include "rpcem/serial.h"

namespace {

// A source that lies inside the block's own storage is copied aside first:
// the storage is zeroed or replaced before the bytes are copied in.
bool inside(const void* source, const std::uint8_t* data, std::uint32_t capacity)
{
    if (!source || !data)
        return false;
    const auto s = reinterpret_cast<std::uintptr_t>(source);
    const auto d = reinterpret_cast<std::uintptr_t>(data);
    return s >= d && s < d + capacity;
}

} // namespace

ucBLOB::ucBLOB(std::uint32_t length, const void* source) { Assign(length, source, false); }

ucBLOB::ucBLOB(const ucBLOB& other) { Assign(other.length_, other.data_, false); }

ucBLOB& ucBLOB::operator=(const ucBLOB& other)
{
    Assign(other.length_, other.data_, true);
    return *this;
}

ucBLOB::~ucBLOB() { release(); }

void ucBLOB::release()
{
    delete[] data_;
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

// With keep set, the storage is reused only when the current length (not the capacity) is at least
// n. Example: length 10, capacity 10, Assign(4, src, true) keeps the buffer, zeroes all 10 bytes,
// copies 4, and leaves length 4 and capacity 10. A null source leaves n zero bytes.
void ucBLOB::Assign(std::uint32_t n, const void* source, bool keep)
{
    std::vector<std::uint8_t> aside;
    if (inside(source, data_, capacity_)) {
        const auto* s = static_cast<const std::uint8_t*>(source);
        aside.assign(s, s + n);
        source = aside.data();
    }
    if (!keep || length_ < n)
        release();
    length_ = n;
    if (!data_ && n > 0) {
        data_ = new std::uint8_t[n];
        capacity_ = n;
    }
    if (data_) {
        std::memset(data_, 0, capacity_);
        if (source && n > 0)
            std::memcpy(data_, source, n);
    }
}

// An empty block goes through Assign. Otherwise the storage grows to exactly the new length with
// no spare room. Example: length 3 and capacity 3, appending 2 bytes makes a new 5-byte buffer,
// copies the 3 old bytes, then the 2 new ones.
std::uint32_t ucBLOB::Append(std::uint32_t n, const void* source)
{
    if (length_ == 0) {
        Assign(n, source, true);
        return length_;
    }
    if (n > std::numeric_limits<std::uint32_t>::max() - length_)
        throw std::length_error("ucBLOB::Append: length beyond 4 GiB");
    std::vector<std::uint8_t> aside;
    if (inside(source, data_, capacity_)) {
        const auto* s = static_cast<const std::uint8_t*>(source);
        aside.assign(s, s + n);
        source = aside.data();
    }
    const std::uint32_t newLength = length_ + n;
    if (capacity_ < newLength) {
        auto* grown = new std::uint8_t[newLength];
        std::memset(grown, 0, newLength);
        std::memcpy(grown, data_, length_);
        delete[] data_;
        data_ = grown;
        capacity_ = newLength;
    }
    if (source && n > 0)
        std::memcpy(data_ + length_, source, n);
    length_ = newLength;
    return length_;
}

std::uint32_t ucBLOB::Append(const ucBLOB& other) { return Append(other.length_, other.data_); }

// Grows only when i is beyond the capacity, setting both capacity and length to i + 1 with the new
// bytes zeroed. Example: capacity 4 and length 2, At(3) changes nothing and the length stays 2;
// At(6) makes capacity and length 7.
std::uint8_t* ucBLOB::At(std::uint32_t i)
{
    if (i >= capacity_ || !data_) {
        // Here i + 1 would wrap to 0.
        if (i == std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("ucBLOB::At: length beyond 4 GiB");
        const std::uint32_t newSize = i + 1;
        auto* grown = new std::uint8_t[newSize];
        std::memset(grown, 0, newSize);
        if (data_)
            std::memcpy(grown, data_, capacity_ < newSize ? capacity_ : newSize);
        delete[] data_;
        data_ = grown;
        capacity_ = newSize;
        length_ = newSize;
    }
    return data_ + i;
}

// A limit of 0 shows every byte. Example: bytes 01 02 03 with limit 2 give "{BLOB Length 3 : 0x01,
// 0x02 ...}".
std::string ucBLOB::ToString(std::uint32_t limit) const
{
    if (length_ == 0)
        return "{Empty BLOB}";
    char buf[48];
    std::snprintf(buf, sizeof buf, "{BLOB Length %lu :", static_cast<unsigned long>(length_));
    std::string out = buf;
    const std::uint32_t shown = limit != 0 && limit < length_ ? limit : length_;
    for (std::uint32_t i = 0; i < shown; ++i) {
        if (i > 0)
            out += ",";
        std::snprintf(buf, sizeof buf, " 0x%02X", static_cast<unsigned>(data_[i]));
        out += buf;
    }
    if (shown < length_)
        out += " ...";
    out += "}";
    return out;
}

// An empty block writes only its count, and the count must fit the container's int32 element
// count.
CRpcContainer& ucBLOBrpc::Put(CRpcContainer& c)
{
    const std::uint32_t n = Length();
    if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        rpcem_detail::FailShape(RPC_ERR_INTERNAL, "CRpcContainer::PutStruct");
    c.Put(n);
    if (n)
        c.PutArray(Data(), static_cast<std::int32_t>(n));
    return c;
}

CRpcContainer& ucBLOBrpc::Get(CRpcContainer& c)
{
    std::uint32_t n = 0;
    c.Get(n);
    if (n) {
        // The bytes must be there before the block is sized for them.
        const CRpcParam& bytes = c.front();
        if (n > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            rpcem_detail::FailShape(RPC_ERR_MISMATCH, "CRpcParam::__Get");
        const RpcTypeRow* row = RpcFindTypeByName(typeid(unsigned char).name());
        bytes.CheckShape(row->tag, row->size, static_cast<std::int32_t>(n), "CRpcParam::__Get");
    }
    // A null source sizes the block and zeroes it, and GetArray then fills it. With n zero the
    // block is emptied.
    Assign(n, nullptr, true);
    if (n)
        c.GetArray(Data(), static_cast<std::int32_t>(n));
    return c;
}
