// CRpcParam: one typed value (tag, element size, count and data bytes),
// its checked reads and writes, and its binary form (valueform.h).
#include <cstring>
#include <string>
#include <vector>

#include "rpcem/rpccontainer.h"
#include "rpcem/valueform.h"

using namespace rpcem_detail;

namespace {

// The source file name carried by every failure thrown from here; it matches the name that
// serial.cpp's FailShape and CUsrvLiteEx::Load also use for container errors.
constexpr const char* kFile = "rpccontainer";

} // namespace

// Throws a CUsrvLiteEx of kind kContainer with the code, line and function. FailWithArgument also
// adds one argument, which GetErrorText puts in parentheses for RPC_ERR_UNSUPPORTED_TYPE, for
// example "RPC unsupported data type(Foo)".
void rpcem_detail::Fail(int code, int line, const char* function)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, code, line, kFile, function);
}

void rpcem_detail::FailWithArgument(int code, int line, const char* function, const std::string& argument)
{
    throw CUsrvLiteEx(CUsrvLiteEx::kContainer, code, line, kFile, std::vector<std::string>{argument}, function);
}

// assignData copies the data into this value's own inline or heap storage, so the copy never
// shares a heap block or a view with `other`.
CRpcParam::CRpcParam(const CRpcParam& other) : tag_(other.tag_), size_(other.size_), count_(other.count_)
{
    assignData(other.bytes(), other.length_);
}

// The data is copied before the fields change. If the allocation in assignData throws, this value
// keeps its old data, tag, size and count. The self-check stops assignData from copying the inline
// bytes over themselves.
CRpcParam& CRpcParam::operator=(const CRpcParam& other)
{
    if (this != &other) {
        assignData(other.bytes(), other.length_);
        tag_ = other.tag_;
        size_ = other.size_;
        count_ = other.count_;
    }
    return *this;
}

// Starts from the default state and then takes the move-assignment path, so both moves share one
// body.
CRpcParam::CRpcParam(CRpcParam&& other) noexcept : CRpcParam() { *this = std::move(other); }

CRpcParam& CRpcParam::operator=(CRpcParam&& other) noexcept
{
    if (this != &other) {
        tag_ = other.tag_;
        size_ = other.size_;
        count_ = other.count_;
        if (other.view_) {
            // Bytes shown in place belong to a container: a copy of them
            // (a value that cannot get one keeps none).
            try {
                assignData(other.view_, other.length_);
            } catch (...) {
                releaseData();
                count_ = 0;
            }
        } else {
            length_ = other.length_;
            heap_ = std::move(other.heap_);
            view_ = nullptr;
            // All kInline bytes are copied whatever the length, so no branch on how many are used.
            std::memcpy(inline_, other.inline_, kInline);
        }
        // `other` keeps its tag and size but holds no data. Count 0 with length 0 still passes
        // CheckShape's length test, because dataLength of any valid size times 0 is 0.
        other.view_ = nullptr;
        other.length_ = 0;
        other.count_ = 0;
    }
    return *this;
}

// Data of up to kInline bytes goes into inline_ and drops any heap block, while longer data gets a
// new block of exactly n bytes. The block is filled before heap_ takes it, so a failed allocation
// leaves the old data in place. With n zero the source is never read and may be null.
void CRpcParam::assignData(const std::uint8_t* source, std::uint32_t n)
{
    if (n > kInline) {
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n]);
        std::memcpy(block.get(), source, n);
        heap_ = std::move(block);
    } else {
        if (n)
            std::memcpy(inline_, source, n);
        heap_.reset();
    }
    view_ = nullptr;
    length_ = n;
}

// checkedLength validates everything before any field changes, so a refused Set leaves the value
// as it was. Example: tag 7 (4-byte rows), size 4, count 3 stores 12 bytes, while tag 7 with size
// 2 fails with RPC_ERR_MISMATCH.
void CRpcParam::Set(std::int32_t tag, std::int32_t size, std::int32_t count, const void* source)
{
    const std::uint32_t n = checkedLength(tag, size, count, source);
    assignData(static_cast<const std::uint8_t*>(source), n);
    tag_ = tag;
    size_ = size;
    count_ = count;
}

// The type's decorated name selects a table row that supplies the tag and element size, so callers
// give only the count. A type absent from the table fails with its readable name as the argument.
void CRpcParam::__Put(const std::type_info& type, std::int32_t count, const void* source)
{
    const RpcTypeRow* row = RpcFindTypeByName(type.name());
    if (!row)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::__Put", RpcReadableName(type));
    Set(row->tag, row->size, count, source);
}

// The first test catches a value whose stored length disagrees with its own size and count (an
// internal fault). Only then is the expected shape compared. Example: a value of tag 7, size 4,
// count 3 asked for count 2 fails with RPC_ERR_MISMATCH.
void CRpcParam::CheckShape(std::int32_t tag, std::int32_t size, std::int32_t count, const char* function) const
{
    if (dataLength(size_, count_) != static_cast<std::int64_t>(length_))
        Fail(RPC_ERR_INTERNAL, __LINE__, function);
    if (tag_ != tag || size_ != size || count_ != count)
        Fail(RPC_ERR_MISMATCH, __LINE__, function);
}

// Copies exactly length_ bytes, so the destination must hold size times count bytes. Failures name
// __Get, the public entry that reaches here.
void CRpcParam::Read(std::int32_t tag, std::int32_t size, std::int32_t count, void* destination) const
{
    CheckShape(tag, size, count, "CRpcParam::__Get");
    if (length_)
        std::memcpy(destination, bytes(), length_);
}

void CRpcParam::__Get(const std::type_info& type, std::int32_t count, void* destination) const
{
    const RpcTypeRow* row = RpcFindTypeByName(type.name());
    if (!row)
        FailWithArgument(RPC_ERR_UNSUPPORTED_TYPE, __LINE__, "CRpcParam::__Get", RpcReadableName(type));
    if (type == typeid(bool)) {
        // A byte other than 0 and 1 from the wire is not a valid bool; it
        // reads as true.
        CheckShape(row->tag, row->size, count, "CRpcParam::__Get");
        // The bool row has element size 1, so length_ equals count and each byte maps to one bool.
        bool* out = static_cast<bool*>(destination);
        const std::uint8_t* data = bytes();
        for (std::uint32_t i = 0; i < length_; ++i)
            out[i] = data[i] != 0;
        return;
    }
    Read(row->tag, row->size, count, destination);
}

// writeHeader with a null pointer only measures. Example: tag 7 with count 1 takes a 1-byte header
// plus 4 data bytes, which is 5; with count 3 it is 1 + 4 + 12 = 17.
std::uint32_t CRpcParam::rawSize() const { return writeHeader(nullptr, tag_, size_, count_) + length_; }

// Room is checked before anything is written, so a short buffer is left untouched. On success
// `available` becomes the number of bytes written.
void CRpcParam::rawSave(void* buffer, std::uint32_t& available) const
{
    const std::uint32_t need = rawSize();
    if (available < need)
        Fail(RPC_ERR_BUFFER, __LINE__, "CRpcParam::rawSave");
    auto* p = static_cast<std::uint8_t*>(buffer);
    p += writeHeader(p, tag_, size_, count_);
    if (length_)
        std::memcpy(p, bytes(), length_);
    available = need;
}

void CRpcParam::rawLoad(const void* buffer, std::uint32_t& available)
{
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    // parseValue checks every bound before any copy. The data is then copied rather than viewed,
    // so the buffer may be freed afterwards, and a failed allocation leaves this value unchanged.
    const Shape v = parseValue(p, available);
    assignData(p + v.header, v.length);
    tag_ = v.tag;
    size_ = v.size;
    count_ = v.count;
    // The bytes this value took, which the next value follows.
    available = v.header + v.length;
}
