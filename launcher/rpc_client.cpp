#include "launcher/rpc_client.h"

#include <endian.h>

#include <cstring>

#include "admin/embind.h"
#include "launcher/error_msg.h"
#include "platform/ui.h"
#include "rpclink9.h"

namespace zvk::launcher {

namespace {

// An array output that refuses a malformed block with a status instead of
// the fatal report (a hostile server must not end the launcher): a block
// without the signature, or one whose elements do not fit the bytes sent.
template <class T>
class CheckedArrayParam : public RPC_ArrayParam<T> {
public:
    explicit CheckedArrayParam(std::uint32_t count) : RPC_ArrayParam<T>(count) {}

    void SetBuffer(const void* data, std::uint32_t length) override
    {
        received_ = true;
        if (!RPC_HasArraySignature(data, length) || length < 40) {
            bad_ = true;
            return;
        }
        RPC_ArrayParam<T>::SetBuffer(data, length);
        std::uint32_t count = 0;
        std::memcpy(&count, static_cast<const std::uint8_t*>(data) + 32, 4);
        bad_ = this->GetCount() != le32toh(count);
    }
    bool valid() const { return received_ && !bad_; }

private:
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

class SessionParam : public RPC_Param<unsigned short> {
public:
    explicit SessionParam(std::uint16_t session) { (*this)[0] = session; }
};

// The device name with its terminating NUL.
class DeviceParam : public RPC_Param<char> {
public:
    explicit DeviceParam(const std::string& device) : RPC_Param<char>(static_cast<std::uint32_t>(device.size() + 1))
    {
        std::memcpy(GetBuffer(), device.c_str(), device.size() + 1);
    }
};

// Decodes every element of an array output as one record.
template <class Record, class Raw, class Decode>
std::int16_t decodeArray(CheckedArrayParam<Raw>& array, std::vector<Record>& out, Decode decode)
{
    out.clear();
    if (!array.valid())
        return kBadReply;
    for (std::uint32_t i = 0; i < array.GetCount(); ++i) {
        const auto* element = static_cast<const std::uint8_t*>(array.GetElem(static_cast<int>(i)));
        auto record = decode(std::span<const std::uint8_t>(element, array.GetLen(static_cast<int>(i))));
        if (!element || !record) {
            out.clear();
            return kBadReply;
        }
        out.push_back(std::move(*record));
    }
    return 0;
}

} // namespace

std::string versionedModuleName()
{
    return std::string(kXtRunModule) + "_" + std::to_string(kXtRunVersion);
}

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
        CErrorMsg().Show(2, "Не могу загрузить или инициализировать модуль " + versioned + ".",
                         platform::MB_ICONHAND);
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
    SessionParam session(session_);
    DeviceParam name(device);
    RPC_Param<int> flagParam;
    flagParam[0] = static_cast<int>(htole32(static_cast<std::uint32_t>(flag)));
    CheckedArrayParam<FILE_INFO> out(1);
    RPC_Call call(session_, 1, module_, 3);
    call << session << name << flagParam >> out;
    const std::int16_t status = call.Call(0);
    files.clear();
    if (status != 0)
        return status;
    return decodeArray(out, files, [](std::span<const std::uint8_t> e) { return fileInfoFrom(e); });
}

std::int16_t CRpcClient::ReadChunk(const std::string& device, const ReadStatus& request,
                                   std::vector<std::uint8_t>& reply)
{
    SessionParam session(session_);
    DeviceParam name(device);
    RPC_Param<FILE_READ_STATUS_SHORT> requestParam;
    encodeReadStatus(request, std::span<std::uint8_t, kReadRequestSize>(
                                  static_cast<std::uint8_t*>(requestParam.GetBuffer()), kReadRequestSize));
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
    SessionParam session(session_);
    DeviceParam name(device);
    RPC_Param<FILE_READ_STATUS_SHORT> requestParam;
    encodeReadStatus(request, std::span<std::uint8_t, kReadRequestSize>(
                                  static_cast<std::uint8_t*>(requestParam.GetBuffer()), kReadRequestSize));
    InPlaceReplyParam out(use);
    RPC_Call call(session_, 2, module_, 3);
    call << session << name << requestParam >> out;
    return call.Call(0);
}

std::int16_t CRpcClient::ListPrograms(std::vector<ShortcutInfo>& programs)
{
    SessionParam session(session_);
    CheckedArrayParam<SHORTCUT_INFO> out(1);
    RPC_Call call(session_, 3, module_, 1);
    call << session >> out;
    const std::int16_t status = call.Call(0);
    programs.clear();
    if (status != 0)
        return status;
    return decodeArray(out, programs, [](std::span<const std::uint8_t> e) { return shortcutInfoFrom(e); });
}

} // namespace zvk::launcher
