// RpcLink9: one numbered function of a server extension module called with
// typed parameter objects.
//
//   RPC_Param<int32_t> in(1);   in[0] = 42;
//   RPC_Param<char> out(64);
//   RPC_Call call(session, function, module, 4);
//   call << in >> out;
//   const int16_t result = call.Call();
//
// Inputs travel as char arrays. Each output arrives as one reply value whose
// first byte tells its form: 0 raw (the data follows), anything else packed
// (LZO1X behind an 8-byte header of unpacked and packed lengths). An array
// output is an array block (RPC_ARRAY_SIGNATURE twice 16 bytes, element
// count, flags, then elements of {two header words, length, data}) that
// RPC_ArrayParam keeps and indexes.
//
// Programming errors (too many parameters, memory that cannot be had, an
// array output without the block signature) are fatal: they show the
// fatal-error report (__system_fatal_error) and end the process.
#ifndef RPCLINK9_H
#define RPCLINK9_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zkrm32.h"
#include "zvk_base.h"

#define RPCLINK9_API __attribute__((visibility("default")))

extern "C" {
// Shows the report box, appends a line to ERRLOG.LOG in the current
// directory when the user agrees, and ends the process with abort().
[[noreturn]] RPCLINK9_API void ZKAPI __system_fatal_error(const char* className, uint32_t id, unsigned moduleNumber,
                                                          unsigned line);
// Non-zero once a report has started.
RPCLINK9_API int ZKAPI IsFatalError(void);
// The class text of exceptions of unknown type: "UnknowFatalError".
RPCLINK9_API extern const char* const __unknow_fatal_error;
}

// Fatal ids.
enum : uint32_t {
    RPC_FATAL_NOMEMORY = 2,
    RPC_FATAL_REALLOC = 3, // reallocation failed, or an ADArray index past the end
    RPC_FATAL_TOOMANYIN = 6,
    RPC_FATAL_TOOMANYOUT = 7,
    RPC_FATAL_NOLOCK = 30821,
    RPC_FATAL_ARRAYBLOCK = 65521,
};

// Allocation flags of AMemGlobal (moveable, zero-filled); the memory is
// zero-filled whatever the flags say.
inline constexpr unsigned AMEM_GHND = 0x0042;

// The function result with which a server function says that its outputs
// are not to be delivered.
inline constexpr int16_t RPC_NO_OUTPUTS = -8888;

// Array blocks (little-endian, 32-bit unsigned words).
inline constexpr unsigned char RPC_ARRAY_SIGNATURE_HALF[16] = {0xff, 0xdd, 0x1f, 0xdd, 0xff, 0xdd, 0xdd, 0xff,
                                                               0x3f, 0xdd, 0xf1, 0xdd, 0xf9, 0xad, 0xdd, 0x2f};
inline constexpr uint32_t RPC_ARRAY_SIGNATURE_SIZE = 32;
inline constexpr uint32_t RPC_ARRAY_HEADER_SIZE = 40;  // signature, count, flags
inline constexpr uint32_t RPC_ARRAY_ELEM_HEADER = 12;  // two header words, data length
inline constexpr uint32_t RPC_ARRAY_OUT_OF_MEMORY = 1; // flag: the server ran short while building it

// Whether the block starts with the signature (twice the 16 bytes).
inline bool RPC_HasArraySignature(const void* block, uint32_t size)
{
    if (!block || size < RPC_ARRAY_SIGNATURE_SIZE)
        return false;
    const auto* p = static_cast<const unsigned char*>(block);
    return std::memcmp(p, RPC_ARRAY_SIGNATURE_HALF, 16) == 0 && std::memcmp(p + 16, RPC_ARRAY_SIGNATURE_HALF, 16) == 0;
}

// The count and flags words of an array block.
struct tagArrayDesc {
    uint32_t count;
    uint32_t flags;
};
static_assert(sizeof(tagArrayDesc) == 8, "tagArrayDesc is two words");

// The virtual base of every class here: the way to the fatal-error report.
class RPCLINK9_API AFatalError {
public:
    AFatalError() = default;
    AFatalError(const AFatalError&) = default;
    AFatalError& operator=(const AFatalError&) = default;
    virtual ~AFatalError();

    // Reports through __system_fatal_error(className, id, 0, 0).
    [[noreturn]] void FatalError(const char* className, uint32_t id) const;
    // Reports when the condition is non-zero.
    void CheckFatalError(uint32_t condition, const char* className, uint32_t id) const;

protected:
    // Reports with this object's run-time type name as the class name.
    [[noreturn]] void FatalErrorOf(uint32_t id) const;
};

// Zero-filled heap memory with a lock and unlock contract: the address is
// had by locking (GetMem is NULL while unlocked).
class RPCLINK9_API AMemGlobal : public virtual AFatalError {
public:
    // Fatal id 2 when the memory cannot be had.
    AMemGlobal(unsigned flags, std::size_t bytes);
    // A copy has memory of its own with the same contents, locked when the
    // original is.
    AMemGlobal(const AMemGlobal& other);
    AMemGlobal& operator=(const AMemGlobal& other);
    ~AMemGlobal() override;

    // Fatal id 30821 when the block cannot be locked.
    void* MemLock();
    int MemUnlock();
    int IsLock() const { return m_pMem != nullptr; }
    void* GetMem() const { return m_pMem; }
    void* GetHandle() const { return m_hMem; }
    std::size_t GetSize() const;
    // A new block of `bytes` (the contents are not kept), locked again when
    // it was; fatal id 3 when it cannot be had.
    void MemReAlloc(std::size_t bytes);

private:
    void* m_hMem = nullptr;
    void* m_pMem = nullptr;
    unsigned m_uFlags = 0;
};

// An array of count elements of T in a memory object of class M.
template <class T, class M>
class ADArray : public virtual AFatalError {
public:
    ADArray(uint32_t count, unsigned flags) : m_pMem(new M(flags, std::size_t{count} * sizeof(T))), m_nCount(count) {}
    ADArray(const ADArray& other) : AFatalError(other), m_pMem(new M(*other.m_pMem)), m_nCount(other.m_nCount) {}
    ADArray& operator=(const ADArray& other)
    {
        if (this != &other) {
            M* copy = new M(*other.m_pMem);
            delete m_pMem;
            m_pMem = copy;
            m_nCount = other.m_nCount;
        }
        return *this;
    }
    ~ADArray() override { delete m_pMem; }

    virtual uint32_t Sizeof() const { return static_cast<uint32_t>(m_nCount * sizeof(T)); }
    virtual T* GetMem() { return static_cast<T*>(m_pMem->GetMem()); }
    virtual T* MemLock() { return static_cast<T*>(m_pMem->MemLock()); }
    virtual int MemUnlock() { return m_pMem->MemUnlock(); }
    virtual void ReAlloc(uint32_t count)
    {
        m_pMem->MemReAlloc(std::size_t{count} * sizeof(T));
        m_nCount = count;
    }
    virtual int IsLock() const { return m_pMem->IsLock(); }
    virtual const T* GetMem() const { return static_cast<const T*>(m_pMem->GetMem()); }
    // Fatal id 3 for an index not below the count. An unlocked array is
    // locked first.
    virtual T& operator[](uint32_t i)
    {
        if (i >= m_nCount)
            FatalErrorOf(RPC_FATAL_REALLOC);
        if (!IsLock())
            MemLock();
        return GetMem()[i];
    }
    uint32_t GetCount() const { return m_nCount; }

protected:
    M* m_pMem;
    uint32_t m_nCount;
};

template <class T>
class AGDArray : public ADArray<T, AMemGlobal> {
public:
    explicit AGDArray(uint32_t count, unsigned flags = AMEM_GHND) : ADArray<T, AMemGlobal>(count, flags) {}
};

// A parameter of an RPC_Call.
class RPCLINK9_API RPC_ParamAbstract {
public:
    RPC_ParamAbstract() = default;
    RPC_ParamAbstract(const RPC_ParamAbstract&) = default;
    RPC_ParamAbstract& operator=(const RPC_ParamAbstract&) = default;
    virtual ~RPC_ParamAbstract();
    virtual uint32_t Sizeof() const;
    virtual void* GetBuffer();
    virtual void SetBuffer(const void* data, uint32_t length) = 0;
    virtual int CanReAlloc();
    virtual void ReAlloc(uint32_t count);
    virtual uint32_t SizeofElem() = 0;

    // 0: the caller owns the object; 1: the RPC_Call that holds it deletes it.
    int AAutoDelete = 0;
};

// A view over an array block.
class RPCLINK9_API RPC_ArrParam {
public:
    struct ElemPos {
        uint32_t offset; // from byte 52 (the first element's data)
        uint32_t length;
    };

    RPC_ArrParam() = default;
    RPC_ArrParam(const RPC_ArrParam&) = default;
    RPC_ArrParam& operator=(const RPC_ArrParam&) = default;
    virtual ~RPC_ArrParam();
    // The length of element i's data; 0 for an index not below the count.
    virtual uint32_t GetLen(int i);
    // The address of element i's data. With no block, or a block of no
    // elements, a "Nothing in RPC_ArrParam." box is shown and NULL returned;
    // an index not below the count gives NULL.
    virtual void* operator[](int i);
    void* GetElem(int i) { return (*this)[i]; }
    // Indexes the block of `size` bytes. A malformed block (shorter than
    // its header, a count it cannot hold, an element that runs past it) is
    // not kept: false, and the view is empty.
    bool InitElemList(void* block, uint32_t size);
    uint32_t GetCount() const;
    int IsOutOfMemory() const;
    tagArrayDesc GetArrayDesc() const;

protected:
    unsigned char* m_pBlock = nullptr;
    std::vector<ElemPos> m_Elems;
};

// Thrown by templates built on this library; RPC_Call::Call reports it as a
// fatal error with its module, id and line.
template <unsigned Module, unsigned Id>
class TemplateFatalError {
public:
    explicit TemplateFatalError(unsigned line = 0, unsigned id = Id, unsigned module = Module)
        : m_nModule(module), m_nId(id), m_nLine(line)
    {}
    unsigned m_nModule;
    unsigned m_nId;
    unsigned m_nLine;
};
extern template class RPCLINK9_API TemplateFatalError<4096u, 0u>;
using RPC_TemplateFatalError = TemplateFatalError<4096u, 0u>;

class RPCLINK9_API RPC_CallAbstract : public virtual AFatalError {
public:
    RPC_CallAbstract(uint16_t session, uint32_t function, int16_t module);
    // A call owns its lists and may own its parameters: it is not copied.
    RPC_CallAbstract(const RPC_CallAbstract&) = delete;
    RPC_CallAbstract& operator=(const RPC_CallAbstract&) = delete;
    ~RPC_CallAbstract() override;

    int16_t RetCode() const { return m_nRetCode; }
    // Fatal with `id` when the input (output) array is full.
    void CheckParamInCount(uint32_t id) const;
    void CheckParamOutCount(uint32_t id) const;

protected:
    int16_t m_hModule;
    PL_DATADESC* m_pRequest = nullptr;
    PL_DATADESC* m_pReply = nullptr;
    uint32_t m_nMaxParam = 0;
    uint32_t m_nIn = 0;
    uint32_t m_nOut = 0;
    uint32_t m_nFunction;
    int16_t m_nRetCode = 0;
    uint16_t m_nSession;
    RPC_ParamAbstract** m_ppIn = nullptr;
    RPC_ParamAbstract** m_ppOut = nullptr;
};

class RPCLINK9_API RPC_Call : public RPC_CallAbstract {
public:
    RPC_Call(uint16_t session, uint32_t function, int16_t module, uint32_t maxParams);
    ~RPC_Call() override;

    // Fatal id 6 when the inputs are full.
    RPC_Call& InPut(RPC_ParamAbstract* param);
    RPC_Call& InPut(RPC_ParamAbstract& param) { return InPut(&param); }
    RPC_Call& operator<<(RPC_ParamAbstract* param) { return InPut(param); }
    RPC_Call& operator<<(RPC_ParamAbstract& param) { return InPut(&param); }
    // Fatal id 7 when the outputs are full.
    RPC_Call& OutPut(RPC_ParamAbstract* param);
    RPC_Call& OutPut(RPC_ParamAbstract& param) { return OutPut(&param); }
    RPC_Call& operator>>(RPC_ParamAbstract* param) { return OutPut(param); }
    RPC_Call& operator>>(RPC_ParamAbstract& param) { return OutPut(&param); }

    // Calls the function: its result, or the status of a failure (-1040 for
    // a module handle below 1, a list, call or reply-value failure, or the
    // unpacking code of a packed output: -1, -6 or -8). The argument is not used.
    int16_t Call(int reserved = 0);

    // Sets the class flag and returns its old value; nothing reads it.
    static int LockCall(int lock);
    static int m_bLockCall;
    // The number of calls that reached the server call.
    static uint32_t m_nCountCall;

private:
    int16_t CallInside();
    int16_t Deliver(RPC_ParamAbstract* param, int16_t result);
};

// A parameter of count elements of T; it does not grow.
template <class T>
class RPC_Param : public RPC_ParamAbstract, public virtual AFatalError {
public:
    explicit RPC_Param(uint32_t count = 1, unsigned flags = AMEM_GHND) : m_Array(count, flags) { m_Array.MemLock(); }
    RPC_Param(const RPC_Param&) = default;
    RPC_Param& operator=(const RPC_Param&) = default;

    uint32_t Sizeof() const override { return m_Array.Sizeof(); }
    void* GetBuffer() override { return m_Array.GetMem(); }
    // Copies the smaller of `length` and Sizeof() bytes.
    void SetBuffer(const void* data, uint32_t length) override
    {
        const uint32_t n = std::min(length, Sizeof());
        if (n)
            std::memcpy(GetBuffer(), data, n);
    }
    uint32_t SizeofElem() override { return sizeof(T); }

    T& operator[](uint32_t i) { return m_Array[i]; }
    uint32_t GetCount() const { return m_Array.GetCount(); }

private:
    AGDArray<T> m_Array;
};

// An array output: an array block of elements of T, which grows to what
// arrives.
template <class T>
class RPC_ArrayParam : public RPC_ParamAbstract, public RPC_ArrParam, public virtual AFatalError {
public:
    explicit RPC_ArrayParam(uint32_t count = 0, unsigned flags = AMEM_GHND) : m_Array(count, flags)
    {
        m_Array.MemLock();
    }
    RPC_ArrayParam(const RPC_ArrayParam& other)
        : AFatalError(other), RPC_ParamAbstract(other), RPC_ArrParam(), m_Array(other.m_Array), m_nBlock(other.m_nBlock)
    {
        Reindex();
    }
    RPC_ArrayParam& operator=(const RPC_ArrayParam& other)
    {
        if (this != &other) {
            RPC_ParamAbstract::operator=(other);
            m_Array = other.m_Array;
            m_nBlock = other.m_nBlock;
            Reindex();
        }
        return *this;
    }

    uint32_t Sizeof() const override { return m_Array.Sizeof(); }
    void* GetBuffer() override { return m_Array.GetMem(); }
    // Fatal id 65521 for fewer than 32 bytes or a block without the
    // signature; otherwise the block is copied in and indexed.
    void SetBuffer(const void* data, uint32_t length) override
    {
        if (length < RPC_ARRAY_SIGNATURE_SIZE || !RPC_HasArraySignature(data, length))
            FatalErrorOf(RPC_FATAL_ARRAYBLOCK);
        m_nBlock = std::min(length, Sizeof());
        std::memcpy(GetBuffer(), data, m_nBlock);
        Reindex();
    }
    int CanReAlloc() override { return 1; }
    // A new array of count elements; the block held so far is dropped.
    void ReAlloc(uint32_t count) override
    {
        m_Array.ReAlloc(count);
        m_nBlock = 0;
        Reindex();
    }
    uint32_t SizeofElem() override { return sizeof(T); }

private:
    void Reindex() { InitElemList(m_nBlock ? GetBuffer() : nullptr, m_nBlock); }

    AGDArray<T> m_Array;
    uint32_t m_nBlock = 0; // bytes of the block held
};

#endif
