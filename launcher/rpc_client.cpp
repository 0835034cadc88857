#include "launcher/rpc_client.h"

#include <cstring>

#include "admin/embind.h"
#include "launcher/error_msg.h"
#include "launcher/module_call.h"
#include "platform/ui.h"

namespace zvk::launcher {

namespace {

std::vector<std::uint8_t> sessionBytes(std::uint16_t session)
{
    return {static_cast<std::uint8_t>(session & 0xFF), static_cast<std::uint8_t>(session >> 8)};
}

// The device name with its terminating NUL.
std::span<const std::uint8_t> deviceBytes(const std::string& device)
{
    return {reinterpret_cast<const std::uint8_t*>(device.c_str()), device.size() + 1};
}

// Decodes every element of an array-block output as one record.
template <class Record, class Decode>
std::int16_t decodeArray(const ModuleCallResult& call, std::vector<Record>& out, Decode decode)
{
    out.clear();
    if (call.status != 0)
        return call.status;
    if (call.outputs.size() != 1)
        return kBadReply;
    const auto elements = arrayBlockElements(call.outputs[0]);
    if (!elements)
        return kBadReply;
    for (const auto& element : *elements) {
        auto record = decode(element);
        if (!record) {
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
    const ModuleCallResult call = callModule(session_, module_, 0, {}, 1);
    if (call.status != 0)
        return call.status;
    std::uint8_t bytes[4] = {};
    if (!call.outputs.empty())
        std::memcpy(bytes, call.outputs[0].data(), std::min<std::size_t>(4, call.outputs[0].size()));
    value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return 0;
}

std::int16_t CRpcClient::ListFiles(const std::string& device, std::int32_t flag, std::vector<FileInfo>& files)
{
    const auto session = sessionBytes(session_);
    std::uint8_t flagBytes[4];
    for (int i = 0; i < 4; ++i)
        flagBytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(flag) >> (8 * i));
    const ModuleCallResult call = callModule(session_, module_, 1, {session, deviceBytes(device), flagBytes}, 1);
    return decodeArray(call, files, [](std::span<const std::uint8_t> e) { return fileInfoFrom(e); });
}

std::int16_t CRpcClient::ReadChunk(const std::string& device, const ReadStatus& request,
                                   std::vector<std::uint8_t>& reply)
{
    const auto session = sessionBytes(session_);
    std::uint8_t header[kReadRequestSize];
    encodeReadStatus(request, header);
    ModuleCallResult call = callModule(session_, module_, 2, {session, deviceBytes(device), header}, 1);
    reply.clear();
    if (call.status != 0)
        return call.status;
    if (call.outputs.size() != 1)
        return kBadReply;
    reply = std::move(call.outputs[0]);
    if (reply.size() > kReadReplySize)
        reply.resize(kReadReplySize); // the reply parameter holds one record
    return 0;
}

std::int16_t CRpcClient::ListPrograms(std::vector<ShortcutInfo>& programs)
{
    const auto session = sessionBytes(session_);
    const ModuleCallResult call = callModule(session_, module_, 3, {session}, 1);
    return decodeArray(call, programs, [](std::span<const std::uint8_t> e) { return shortcutInfoFrom(e); });
}

} // namespace zvk::launcher
