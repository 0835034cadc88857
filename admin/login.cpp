// Sessions on a server: login, logout and shutdown. They talk to the
// server's system module directly through rpc_call, since they open or
// close the connection themselves.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/owned.h"
#include "platform/host.h"
#include "platform/utf8.h"
#include "zkadm32.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace {

constexpr int16_t kLogin = 0;
constexpr int16_t kLogout = 1;
constexpr int16_t kShutdown = 62;
constexpr uint16_t kNoNumber = 0xFFFF;

// Text limits of the workstation facts: the computer name, the user name and
// the program file keep the sizes of the buffers the server expects.
constexpr std::size_t kComputerNameMax = 15;
constexpr std::size_t kUserNameMax = 256;
constexpr std::size_t kProgramFileMax = 259;

using ListPtr = zvk::PlListPtr;

// Cuts text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, std::size_t limit) { return zvk::platform::utf8Prefix(std::move(text), limit); }

// The adapter records of the login request; one record of zeros when the
// machine reports none, so the count is never 0.
std::vector<AdapterAddress> adapterRecords(const std::vector<zvk::platform::NetworkAdapter>& adapters)
{
    std::vector<AdapterAddress> records;
    for (const auto& adapter : adapters) {
        AdapterAddress record{};
        std::memcpy(record.mac, adapter.mac.data(), sizeof record.mac);
        // Copied byte for byte up to the limit, the terminator kept.
        std::memcpy(record.ip, adapter.ip.data(), std::min(adapter.ip.size(), sizeof record.ip - 1));
        records.push_back(record);
    }
    if (records.empty())
        records.push_back(AdapterAddress{});
    return records;
}

struct LoginRequest {
    const char* user;
    const char* password;
    std::string computer;
    std::vector<AdapterAddress> adapters;
    std::string windowsUser;
    std::string program;
    const char* clientInfo;
};

// [user, password, proposed number, computer, adapter block, adapter count,
//  workstation user, program file, client information]
int16_t buildLogin(PL_DATADESC* list, const LoginRequest& request, uint16_t proposal)
{
    const auto proposed = static_cast<int16_t>(proposal);
    const auto count = static_cast<int32_t>(request.adapters.size());
    const auto blockBytes = static_cast<uint32_t>(request.adapters.size() * sizeof(AdapterAddress));
    int16_t status = S_OKAY;
    if ((status = pl_put(list, PL_STRING, 0, request.user, 0)) != S_OKAY ||
        (status = pl_put(list, PL_STRING, 0, request.password, 0)) != S_OKAY ||
        (status = pl_put(list, PL_SHORT, 0, &proposed, 0)) != S_OKAY ||
        (status = pl_put(list, PL_STRING, 0, request.computer.c_str(), 0)) != S_OKAY ||
        // An opaque block, as "%*o" puts it: no array flag, its byte length.
        (status = pl_put(list, PL_BLOCK, 0, request.adapters.data(), blockBytes)) != S_OKAY ||
        (status = pl_put(list, PL_LONG, 0, &count, 0)) != S_OKAY ||
        (status = pl_put(list, PL_STRING, 0, request.windowsUser.c_str(), 0)) != S_OKAY ||
        (status = pl_put(list, PL_STRING, 0, request.program.c_str(), 0)) != S_OKAY ||
        (status = pl_put(list, PL_STRING, 0, request.clientInfo, 0)) != S_OKAY)
        return status;
    return S_OKAY;
}

// Ends a server session that this process cannot keep.
void dropServerSession(uint16_t session)
{
    PL_DATADESC* list = pl_alloc();
    if (list && pl_put(list, PL_USHORT, 0, &session, 0) != S_OKAY) {
        pl_free(list);
        list = nullptr;
    }
    RPC_DATA_ call{nullptr, static_cast<int16_t>(session), RPC_FLAG_CLOSE | RPC_FLAG_RELEASE, RPC_MODULE_SYSTEM,
                   kLogout};
    int16_t result = 0;
    rpc_call(&call, list, nullptr, &result);
}

// Takes the number the server confirmed into the session table in place of
// the proposal. False when the number cannot be held here.
bool holdConfirmed(uint16_t proposal, uint16_t confirmed)
{
    if (confirmed == proposal)
        return true;
    dd_close(proposal);
    if (confirmed == 0 || confirmed == kNoNumber)
        return false;
    const uint16_t taken = dd_nextSess(confirmed);
    if (taken == confirmed)
        return true;
    if (taken != kNoNumber)
        dd_close(taken);
    return false;
}

} // namespace

extern "C" {

ZVK_EXPORT int16_t ZKAPI s_login(const char* server, const char* user, const char* password, const char* clientInfo,
                                 uint16_t* session)
{
    if (!server || !*server || !user || !password || !clientInfo || !session)
        return S_INVNULL;

    LoginRequest request{user, password, {}, {}, {}, {}, clientInfo};
    try {
        const zvk::platform::HostFacts facts = zvk::platform::hostFacts();
        request.adapters = adapterRecords(facts.adapters);
        request.computer = cut(facts.computerName, kComputerNameMax);
        request.windowsUser = cut(facts.userName, kUserNameMax);
        request.program = cut(facts.programFile, kProgramFileMax);
    } catch (const std::bad_alloc&) {
        return S_NOMEMORY;
    }

    // Every round proposes a number above the last one, so the rounds end.
    uint32_t start = 1;
    for (;;) {
        if (start >= kNoNumber)
            return S_NOLOGIN;
        const uint16_t proposal = dd_nextSess(static_cast<uint16_t>(start));
        if (proposal == kNoNumber)
            return S_NOLOGIN;

        ListPtr list(pl_alloc());
        if (!list) {
            dd_close(proposal);
            return S_NOMEMORY;
        }
        const int16_t built = buildLogin(list.get(), request, proposal);
        if (built != S_OKAY) {
            dd_close(proposal);
            return built;
        }

        // The session field starts as the proposal, so that a reply without
        // a number leaves a number that was set.
        RPC_DATA_ call{server, static_cast<int16_t>(proposal), RPC_FLAG_OPEN | RPC_FLAG_LOGIN, RPC_MODULE_SYSTEM,
                       kLogin};
        PL_DATADESC* reply = nullptr;
        int16_t result = 0;
        const int16_t status = rpc_call(&call, list.release(), &reply, &result);
        if (status != S_OKAY) {
            dd_close(proposal);
            return status;
        }
        pl_free(reply);
        const auto confirmed = static_cast<uint16_t>(call.session);

        if (result == S_OKAY && (call.flags & RPC_FLAG_CLOSE)) {
            // Accepted, but the reply carried no usable session number: the
            // RPC layer closed the connection, and there is no session.
            dd_close(proposal);
            return S_RPCPARMMISMATCH;
        }
        if (result == S_OKAY) {
            if (!holdConfirmed(proposal, confirmed)) {
                dropServerSession(confirmed);
                return S_NOLOGIN;
            }
            *session = confirmed;
            return S_OKAY;
        }

        dd_close(proposal);
        if (result != S_INVSESS) {
            *session = confirmed;
            return result;
        }
        start = std::max<uint32_t>(confirmed, uint32_t(proposal) + 1);
    }
}

ZVK_EXPORT int16_t ZKAPI s_logout(uint32_t sessionValue)
{
    const auto session = static_cast<uint16_t>(sessionValue);
    ListPtr list(pl_alloc());
    if (!list)
        return S_NOMEMORY;
    const int16_t put = pl_put(list.get(), PL_USHORT, 0, &session, 0);
    if (put != S_OKAY)
        return put;

    dd_close(session);
    RPC_DATA_ call{nullptr, static_cast<int16_t>(session), RPC_FLAG_CLOSE | RPC_FLAG_RELEASE, RPC_MODULE_SYSTEM,
                   kLogout};
    int16_t result = 0;
    const int16_t status = rpc_call(&call, list.release(), nullptr, &result);
    if (status == S_SESDISCON)
        return S_OKAY; // the connection was already gone
    if (status == S_INVSESSID || status == S_NOLOGIN)
        return S_SESDISCON; // the RPC layer does not know the session
    return status != S_OKAY ? status : result;
}

ZVK_EXPORT int16_t ZKAPI s_shutdown(const char* server, const char* first, const char* second)
{
    if (!server || !*server || !first || !second)
        return S_INVNULL;
    ListPtr list(pl_alloc());
    if (!list)
        return S_NOMEMORY;
    int16_t status = S_OKAY;
    if ((status = pl_put(list.get(), PL_STRING, 0, first, 0)) != S_OKAY ||
        (status = pl_put(list.get(), PL_STRING, 0, second, 0)) != S_OKAY)
        return status;
    RPC_DATA_ call{server, 0, RPC_FLAG_OPEN | RPC_FLAG_CLOSE, RPC_MODULE_SYSTEM, kShutdown};
    int16_t result = 0;
    status = rpc_call(&call, list.release(), nullptr, &result);
    if (status == S_SESDISCON)
        return S_OKAY; // the server went away while answering
    return status != S_OKAY ? status : result;
}

} // extern "C"
