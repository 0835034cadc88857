#include "launcher/rpc_client.h"

#include <endian.h>

#include <cstring>
#include <new>
#include <optional>

#include "admin/embind.h"
#include "launcher/error_msg.h"
#include "platform/byteorder.h"
#include "platform/ui.h"
#include "rpclink9.h"

namespace zvk::launcher {

namespace {

// An array output decoded where it lies, during the call, into records:
// no copy of the block is kept. A malformed block (without the signature,
// elements that do not fit the bytes sent, a count that says otherwise, an
// element that is not one record) is refused with a status instead of the
// fatal report (a hostile server must not end the launcher).
template <class Record, class Decode>
class DecodedArrayParam : public RPC_ParamAbstract, public RPC_ArrParam {
public:
    DecodedArrayParam(std::vector<Record>& out, Decode decode) : out_(out), decode_(decode) {}

    // Any length is taken as it is: nothing grows.
    std::uint32_t Sizeof() const override { return UINT32_MAX; }
    void* GetBuffer() override { return nullptr; }
    std::uint32_t SizeofElem() override { return 1; }
    void SetBuffer(const void* data, std::uint32_t length) override
    {
        received_ = true;
        out_.clear();
        if (!RPC_HasArraySignature(data, length) || length < 40) {
            bad_ = true;
            return;
        }
        InitElemList(const_cast<void*>(data), length);
        const auto count = platform::LittleEndian::load32(static_cast<const std::uint8_t*>(data) + 32);
        bad_ = GetCount() != count;
        try {
            out_.reserve(bad_ ? 0 : GetCount());
            for (std::uint32_t i = 0; !bad_ && i < GetCount(); ++i) {
                const auto* element = static_cast<const std::uint8_t*>(GetElem(static_cast<int>(i)));
                auto record = element ? decode_(std::span<const std::uint8_t>(element, GetLen(static_cast<int>(i))))
                                      : std::nullopt;
                if (!record)
                    bad_ = true;
                else
                    out_.push_back(std::move(*record));
            }
        } catch (const std::bad_alloc&) {
            bad_ = true;
        }
        if (bad_)
            out_.clear();
        InitElemList(nullptr, 0); // the block goes with the call
    }
    bool valid() const { return received_ && !bad_; }

private:
    std::vector<Record>& out_;
    Decode decode_;
    bool received_ = false;
    bool bad_ = false;
};

// The read reply, which remembers how many bytes arrived.
class ReadReplyParam : public RPC_Param<FILE_READ_STATUS> {
public:
    void SetBuffer(const void* data, std::uint32_t length) override
    {
        RPC_Param<FILE_READ_STATUS>::SetBuffer(data, length);
        received_ = std::min<std::uint32_t>(length, Sizeof());
    }
    std::uint32_t received() const { return received_; }

private:
    std::uint32_t received_ = 0;
};

// The read reply handed on where it lies (at most one FILE_READ_STATUS of
// it), without a copy: the reply list holds it only during the call.
class InPlaceReplyParam : public RPC_ParamAbstract {
public:
    explicit InPlaceReplyParam(const std::function<void(std::span<const std::uint8_t>)>& use) : use_(use) {}
    std::uint32_t Sizeof() const override { return kReadReplySize; }
    void* GetBuffer() override { return nullptr; }
    void SetBuffer(const void* data, std::uint32_t length) override
    {
        const auto n = std::min<std::uint32_t>(length, kReadReplySize);
        if (n)
            use_(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), n));
    }
    std::uint32_t SizeofElem() override { return 1; }

private:
    const std::function<void(std::span<const std::uint8_t>)>& use_;
};

// An input packed from where its bytes lie in the client's own memory (the
// call packs Sizeof() bytes from GetBuffer(), the bytes an RPC_Param of the
// same values holds), without a block of the RPC classes' allocator: a copy
// makes one call per chunk.
class InputBytes : public RPC_ParamAbstract {
public:
    InputBytes(const void* data, std::uint32_t size) : data_(data), size_(size) {}
    std::uint32_t Sizeof() const override { return size_; }
    void* GetBuffer() override { return const_cast<void*>(data_); }
    void SetBuffer(const void*, std::uint32_t) override {}
    std::uint32_t SizeofElem() override { return 1; }

private:
    const void* data_;
    std::uint32_t size_;
};

// The session number as an input (one unsigned short, host order).
class SessionInput : public InputBytes {
public:
    explicit SessionInput(std::uint16_t session) : InputBytes(&session_, sizeof session_), session_(session) {}

private:
    std::uint16_t session_;
};

// The device name with its terminating NUL.
class DeviceInput : public InputBytes {
public:
    explicit DeviceInput(const std::string& device)
        : InputBytes(device.c_str(), static_cast<std::uint32_t>(device.size() + 1))
    {}
};

// A read request (FILE_READ_STATUS_SHORT).
class RequestInput : public InputBytes {
public:
    explicit RequestInput(const ReadStatus& request) : InputBytes(bytes_, kReadRequestSize)
    {
        encodeReadStatus(request, std::span<std::uint8_t, kReadRequestSize>(bytes_));
    }

private:
    std::uint8_t bytes_[kReadRequestSize];
};

} // namespace

std::string versionedModuleName() { return std::string(kXtRunModule) + "_" + std::to_string(kXtRunVersion); }

CRpcClient::CRpcClient(const CLogin& login)
{
    if (!login.IsLoggedIn()) {
        CErrorMsg().Show(3, "Нет связи с сервером!", platform::MB_ICONHAND);
        return;
    }
    session_ = login.GetSession();
    const std::string versioned = versionedModuleName();
    const adm::BindResult bound = adm::bindModule({versioned, kXtRunModule}, session_);
    if (bound.status != 0) {
        CErrorMsg().Show(2, "Не могу загрузить или инициализировать модуль " + versioned + ".", platform::MB_ICONHAND);
        throw static_cast<std::int32_t>(bound.status);
    }
    module_ = bound.module;
}

CRpcClient::~CRpcClient()
{
    if (module_ != 0 && session_ != 0)
        adm::unbindModule(module_, session_);
}

std::int16_t CRpcClient::Function0(std::uint32_t& value)
{
    RPC_Param<std::uint32_t> out;
    RPC_Call call(session_, 0, module_, 1);
    call >> out;
    const std::int16_t status = call.Call(0);
    if (status == 0)
        value = le32toh(out[0]);
    return status;
}

std::int16_t CRpcClient::ListFiles(const std::string& device, std::int32_t flag, std::vector<FileInfo>& files)
{
    SessionInput session(session_);
    DeviceInput name(device);
    const std::uint32_t flagValue = htole32(static_cast<std::uint32_t>(flag));
    InputBytes flagParam(&flagValue, sizeof flagValue);
    files.clear();
    auto decode = [](std::span<const std::uint8_t> e) { return fileInfoFrom(e); };
    DecodedArrayParam<FileInfo, decltype(decode)> out(files, decode);
    RPC_Call call(session_, 1, module_, 3);
    call << session << name << flagParam >> out;
    const std::int16_t status = call.Call(0);
    if (status != 0 || !out.valid()) {
        files.clear();
        return status != 0 ? status : kBadReply;
    }
    return 0;
}

std::int16_t CRpcClient::ReadChunk(const std::string& device, const ReadStatus& request,
                                   std::vector<std::uint8_t>& reply)
{
    SessionInput session(session_);
    DeviceInput name(device);
    RequestInput requestParam(request);
    ReadReplyParam out;
    RPC_Call call(session_, 2, module_, 3);
    call << session << name << requestParam >> out;
    const std::int16_t status = call.Call(0);
    reply.clear();
    if (status != 0)
        return status;
    const auto* bytes = static_cast<const std::uint8_t*>(out.GetBuffer());
    reply.assign(bytes, bytes + out.received());
    return 0;
}

std::int16_t CRpcClient::ReadChunkInPlace(const std::string& device, const ReadStatus& request,
                                          const std::function<void(std::span<const std::uint8_t>)>& use)
{
    SessionInput session(session_);
    DeviceInput name(device);
    RequestInput requestParam(request);
    InPlaceReplyParam out(use);
    RPC_Call call(session_, 2, module_, 3);
    call << session << name << requestParam >> out;
    return call.Call(0);
}

std::int16_t CRpcClient::ListPrograms(std::vector<ShortcutInfo>& programs)
{
    SessionInput session(session_);
    programs.clear();
    auto decode = [](std::span<const std::uint8_t> e) { return shortcutInfoFrom(e); };
    DecodedArrayParam<ShortcutInfo, decltype(decode)> out(programs, decode);
    RPC_Call call(session_, 3, module_, 1);
    call << session >> out;
    const std::int16_t status = call.Call(0);
    if (status != 0 || !out.valid()) {
        programs.clear();
        return status != 0 ? status : kBadReply;
    }
    return 0;
}

} // namespace zvk::launcher
