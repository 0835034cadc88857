// The exported classes of RpcLink9: the fatal-error base, global memory,
// parameters, the array-block view and the call.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "platform/globalmem.h"
#include "platform/ui.h"
#include "rpclink/deliver.h"
#include "rpclink/packed.h"
#include "rpclink9.h"
#include "zkof32.h"

namespace pf = zvk::platform;

namespace {

pf::GlobalHandle handleOf(void* h) { return static_cast<pf::GlobalHandle>(h); }

std::string demangled(const std::type_info& type)
{
    int status = 0;
    // abi::__cxa_demangle returns a malloc'd buffer, hence the deleter std::free. When demangling
    // fails (status nonzero or no buffer), the mangled name from type_info is returned as it is.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

} // namespace

// ---------------------------------------------------------------------------
// AFatalError

AFatalError::~AFatalError() = default;

// Module and line are reported as 0. __system_fatal_error ends in std::abort, so control does not
// come back here.
void AFatalError::FatalError(const char* className, uint32_t id) const { __system_fatal_error(className, id, 0, 0); }

void AFatalError::CheckFatalError(uint32_t condition, const char* className, uint32_t id) const
{
    // Any nonzero condition, not just 1, triggers the report.
    if (condition)
        FatalError(className, id);
}

void AFatalError::FatalErrorOf(uint32_t id) const
{
    // The reported class name is the demangled name of typeid(*this), not a name passed by the
    // caller.
    const std::string name = demangled(typeid(*this));
    FatalError(name.c_str(), id);
}

// ---------------------------------------------------------------------------
// AMemGlobal

AMemGlobal::AMemGlobal(unsigned flags, std::size_t bytes) : m_uFlags(flags)
{
    m_hMem = pf::globalAlloc(flags, bytes);
    // A failed allocation is fatal, so the constructor never leaves a null handle behind.
    if (!m_hMem)
        FatalErrorOf(RPC_FATAL_NOMEMORY);
}

AMemGlobal::AMemGlobal(const AMemGlobal& other) : AFatalError(other), m_uFlags(other.m_uFlags)
{
    // The byte count comes from the platform's size of the source handle, which may differ from
    // the size first requested for it.
    const std::size_t size = other.GetSize();
    m_hMem = pf::globalAlloc(m_uFlags, size);
    if (!m_hMem)
        FatalErrorOf(RPC_FATAL_NOMEMORY);
    void* from = pf::globalLock(handleOf(other.m_hMem));
    void* to = pf::globalLock(handleOf(m_hMem));
    // memcpy is skipped for a zero-size block.
    if (size)
        std::memcpy(to, from, size);
    pf::globalUnlock(handleOf(other.m_hMem));
    pf::globalUnlock(handleOf(m_hMem));
    // Relocks after the copy so the new object's lock state matches the source's.
    if (other.IsLock())
        MemLock();
}

AMemGlobal& AMemGlobal::operator=(const AMemGlobal& other)
{
    if (this != &other) {
        // The copy is built before anything is swapped, so a failure inside it leaves this object
        // untouched. Because m_pMem is swapped too, the old block goes to `copy`, whose destructor
        // unlocks it if needed and frees it.
        AMemGlobal copy(other);
        std::swap(m_hMem, copy.m_hMem);
        std::swap(m_pMem, copy.m_pMem);
        std::swap(m_uFlags, copy.m_uFlags);
    }
    return *this;
}

AMemGlobal::~AMemGlobal()
{
    // Unlocks before freeing, so a locked block is never freed while still locked.
    if (IsLock())
        MemUnlock();
    pf::globalFree(handleOf(m_hMem));
}

void* AMemGlobal::MemLock()
{
    // The pointer is kept in m_pMem until MemUnlock clears it. A failed lock is fatal, so a
    // returned pointer is never null.
    m_pMem = pf::globalLock(handleOf(m_hMem));
    if (!m_pMem)
        FatalErrorOf(RPC_FATAL_NOLOCK);
    return m_pMem;
}

int AMemGlobal::MemUnlock()
{
    // m_pMem is cleared before the unlock, whatever the platform's unlock returns.
    m_pMem = nullptr;
    return pf::globalUnlock(handleOf(m_hMem));
}

std::size_t AMemGlobal::GetSize() const { return pf::globalSize(handleOf(m_hMem)); }

void AMemGlobal::MemReAlloc(std::size_t bytes)
{
    const bool locked = IsLock();
    if (locked)
        MemUnlock();
    // Contents are not kept: the old block is freed and a fresh one of `bytes` is allocated. Only
    // the lock state is restored afterwards.
    pf::globalFree(handleOf(m_hMem));
    m_hMem = pf::globalAlloc(m_uFlags, bytes);
    if (!m_hMem)
        FatalErrorOf(RPC_FATAL_REALLOC);
    if (locked)
        MemLock();
}

// ---------------------------------------------------------------------------
// RPC_ParamAbstract

RPC_ParamAbstract::~RPC_ParamAbstract() = default;

// Base defaults are zero size, no buffer, and no growth. deliverOutput checks CanReAlloc before it
// calls ReAlloc.
uint32_t RPC_ParamAbstract::Sizeof() const { return 0; }

void* RPC_ParamAbstract::GetBuffer() { return nullptr; }

int RPC_ParamAbstract::CanReAlloc() { return 0; }

void RPC_ParamAbstract::ReAlloc(uint32_t) {}

// ---------------------------------------------------------------------------
// RPC_ArrParam

RPC_ArrParam::~RPC_ArrParam() = default;

bool RPC_ArrParam::InitElemList(void* block, uint32_t size)
{
    tagArrayDesc desc{};
    // The block is indexed in place, not copied. m_pBlock points into the caller's memory, which
    // must outlive this view.
    if (block && zvk::rpclink::indexArrayBlock(static_cast<const uint8_t*>(block), size, desc, m_Elems)) {
        m_pBlock = static_cast<unsigned char*>(block);
        return true;
    }
    // A null or malformed block leaves an empty view, on which GetCount returns 0.
    m_pBlock = nullptr;
    m_Elems.clear();
    return false;
}

uint32_t RPC_ArrParam::GetCount() const { return m_pBlock ? static_cast<uint32_t>(m_Elems.size()) : 0; }

int RPC_ArrParam::IsOutOfMemory() const { return static_cast<int>(GetArrayDesc().flags & RPC_ARRAY_OUT_OF_MEMORY); }

tagArrayDesc RPC_ArrParam::GetArrayDesc() const
{
    tagArrayDesc desc{};
    // The descriptor is copied as stored from the bytes right after the signature. An empty view
    // gives a zeroed descriptor, so IsOutOfMemory returns 0 for it.
    if (m_pBlock)
        std::memcpy(&desc, m_pBlock + RPC_ARRAY_SIGNATURE_SIZE, sizeof desc);
    return desc;
}

uint32_t RPC_ArrParam::GetLen(int i)
{
    // A negative or out-of-range index gives length 0 rather than failing.
    if (i < 0 || static_cast<uint32_t>(i) >= GetCount())
        return 0;
    return m_Elems[static_cast<std::size_t>(i)].length;
}

void* RPC_ArrParam::operator[](int i)
{
    if (GetCount() == 0) {
        // An empty view shows an error box and returns null. An out-of-range index on a non-empty
        // view returns null without a box.
        pf::messageBox("YOU HAVE BIG PROBLEM", "Nothing in RPC_ArrParam.", pf::MB_ICONERROR);
        return nullptr;
    }
    if (i < 0 || static_cast<uint32_t>(i) >= GetCount())
        return nullptr;
    // Offsets from indexArrayBlock are measured from the first element's data, so offset 0 lands
    // right after the array header and the first element header.
    return m_pBlock + RPC_ARRAY_HEADER_SIZE + RPC_ARRAY_ELEM_HEADER + m_Elems[static_cast<std::size_t>(i)].offset;
}

// ---------------------------------------------------------------------------
// TemplateFatalError

template class TemplateFatalError<4096u, 0u>;

// ---------------------------------------------------------------------------
// RPC_CallAbstract and RPC_Call

RPC_CallAbstract::RPC_CallAbstract(uint16_t session, uint32_t function, int16_t module)
    : m_hModule(module), m_nFunction(function), m_nSession(session)
{}

RPC_CallAbstract::~RPC_CallAbstract()
{
    // Frees the request and reply lists; Call already clears m_pReply after each call.
    pl_free(m_pRequest);
    pl_free(m_pReply);
}

void RPC_CallAbstract::CheckParamInCount(uint32_t id) const
{
    // Checked before the slot is written, so at most m_nMaxParam inputs are ever stored.
    if (m_nIn >= m_nMaxParam)
        FatalErrorOf(id);
}

void RPC_CallAbstract::CheckParamOutCount(uint32_t id) const
{
    if (m_nOut >= m_nMaxParam)
        FatalErrorOf(id);
}

// Shared by every RPC_Call. m_nCountCall is incremented on every attempt to send a call,
// successful or not.
int RPC_Call::m_bLockCall = 0;
uint32_t RPC_Call::m_nCountCall = 0;

RPC_Call::RPC_Call(uint16_t session, uint32_t function, int16_t module, uint32_t maxParams)
    : RPC_CallAbstract(session, function, module)
{
    m_nMaxParam = maxParams;
    // Value-initialised with (), so every slot starts null. With maxParams 0, the first InPut or
    // OutPut is already fatal.
    m_ppIn = new (std::nothrow) RPC_ParamAbstract*[maxParams]();
    m_ppOut = new (std::nothrow) RPC_ParamAbstract*[maxParams]();
    if (!m_ppIn || !m_ppOut)
        FatalErrorOf(RPC_FATAL_NOMEMORY);
}

RPC_Call::~RPC_Call()
{
    // Only the first m_nIn and m_nOut slots are examined. A parameter is deleted only when
    // AAutoDelete is exactly 1; the rest stay with whoever created them.
    for (uint32_t i = 0; i < m_nIn; ++i)
        if (m_ppIn[i] && m_ppIn[i]->AAutoDelete == 1)
            delete m_ppIn[i];
    for (uint32_t i = 0; i < m_nOut; ++i)
        if (m_ppOut[i] && m_ppOut[i]->AAutoDelete == 1)
            delete m_ppOut[i];
    delete[] m_ppIn;
    delete[] m_ppOut;
}

RPC_Call& RPC_Call::InPut(RPC_ParamAbstract* param)
{
    CheckParamInCount(RPC_FATAL_TOOMANYIN);
    // Returns *this so calls can chain, as in call.InPut(a).InPut(b).
    m_ppIn[m_nIn++] = param;
    return *this;
}

RPC_Call& RPC_Call::OutPut(RPC_ParamAbstract* param)
{
    CheckParamOutCount(RPC_FATAL_TOOMANYOUT);
    m_ppOut[m_nOut++] = param;
    return *this;
}

int RPC_Call::LockCall(int lock)
{
    // Returns the previous value so the caller can restore it later.
    const int old = m_bLockCall;
    m_bLockCall = lock;
    return old;
}

int16_t RPC_Call::Call(int)
{
    try {
        m_nRetCode = CallInside();
    } catch (const TemplateFatalError<4096u, 0u>& e) {
        // Any exception from CallInside becomes a fatal report, and the report aborts.
        __system_fatal_error(nullptr, e.m_nId, e.m_nModule, e.m_nLine);
    } catch (...) {
        __system_fatal_error(__unknow_fatal_error, 0, 4096, 300);
    }
    // The reply is kept no longer than the call.
    pl_free(m_pReply);
    m_pReply = nullptr;
    return m_nRetCode;
}

int16_t RPC_Call::CallInside()
{
    // A module handle below 1 is rejected before any list is allocated.
    if (m_hModule < 1)
        return S_INVEM;
    // The request list is allocated on the first call and reused afterwards; pl_reset empties it
    // each time.
    if (!m_pRequest && !(m_pRequest = pl_alloc()))
        return S_NOMEMORY;
    pl_reset(m_pRequest);
    for (uint32_t i = 0; i < m_nIn; ++i) {
        RPC_ParamAbstract* in = m_ppIn[i];
        // Each input is sent as a char array of Sizeof bytes, and the first failure stops the call
        // before anything is sent.
        const int16_t status = rpc_putParm(m_pRequest, DPL_ARRAY | DPL_CHAR, in->GetBuffer(), in->Sizeof());
        if (status != S_OKAY)
            return status;
    }
    pl_free(m_pReply);
    m_pReply = nullptr;
    int16_t result = 0;
    const int16_t status =
        rpc_emCall(m_hModule, static_cast<int16_t>(m_nFunction), m_pRequest, &m_pReply, &result, m_nSession);
    // Counted before the status is checked, so failed calls are counted too.
    ++m_nCountCall;
    if (status != S_OKAY)
        return status;
    // Reply values are taken in order, one per output parameter. The first failure stops delivery,
    // and later parameters stay as they were.
    for (uint32_t i = 0; i < m_nOut; ++i)
        if (const int16_t rc = Deliver(m_ppOut[i], result); rc != S_OKAY)
            return rc;
    // On success the function's own result is returned, not S_OKAY.
    return result;
}

// Takes the next reply value and, unless the function said not to deliver,
// hands its data to the parameter.
int16_t RPC_Call::Deliver(RPC_ParamAbstract* param, int16_t result)
{
    uint16_t code = 0;
    uint32_t size = 0;
    // Peeking reads the value's type code and size without consuming the value.
    if (const int16_t rc = rpc_peekNextParm(m_pReply, nullptr, &code, nullptr, nullptr, &size); rc != S_OKAY)
        return rc;
    // Room for any value pl_get may write: a scalar of up to 16 bytes, or
    // the address of an array's data.
    alignas(16) unsigned char slot[16] = {};
    // The value is consumed even when RPC_NO_OUTPUTS follows, so the reply still advances one
    // value per output parameter.
    if (const int16_t rc = rpc_getParm(m_pReply, slot, nullptr); rc != S_OKAY)
        return rc;
    if (result == RPC_NO_OUTPUTS)
        return S_OKAY;

    // Only a byte array with data is an output value; its form byte is not
    // read otherwise.
    const unsigned type = code & DPL_TYPE_MASK;
    const bool bytes = ((code & DPL_ARRAY) && (type == DPL_CHAR || type == DPL_UCHAR)) || type == DPL_BLOCK;
    if (!bytes)
        return S_RPCINVDATATYPE;
    if (size == 0 || (code & DPL_NOVALUE))
        return S_RPCINVDATAITEM;
    const uint8_t* value = nullptr;
    // For an array, the slot holds the address of its data, which is copied out with memcpy to
    // avoid an aliasing cast.
    std::memcpy(&value, slot, sizeof value);
    if (!value)
        return S_RPCINVDATAITEM;

    return zvk::rpclink::deliverOutput(*param, value, size);
}

int16_t zvk::rpclink::deliverOutput(RPC_ParamAbstract& param, const uint8_t* value, uint32_t size)
{
    // Byte 0 is the form: 0 means raw data follows. For example, value {0,'a','b'} with size 3
    // gives data "ab" and length 2. Deliver guarantees size is at least 1.
    const uint8_t* data = value + 1;
    uint32_t length = size - 1;
    Unpacked unpacked;
    if (value[0] != 0) {
        if (const int16_t rc = unpackOutput(value + 1, size - 1, unpacked); rc != 0)
            return rc;
        // data now points into `unpacked`, which is freed on return, so SetBuffer sees it only for
        // the duration of this call.
        data = unpacked.data.get();
        length = unpacked.size;
    }
    if (param.Sizeof() < length && param.CanReAlloc()) {
        // Rounds up to whole elements. For example, length 10 with 4-byte elements gives
        // ReAlloc(3), and SizeofElem 0 counts as 1.
        const uint32_t elem = param.SizeofElem() ? param.SizeofElem() : 1;
        param.ReAlloc(length / elem + (length % elem ? 1 : 0));
    }
    param.SetBuffer(data, length);
    return S_OKAY;
}
