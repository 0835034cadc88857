// The call frame of the x_EvSys functions: the session number first (as
// an unsigned short), the inputs in order, the call, then the outputs in
// order. A failure of the call is thrown as the operation's own exception
// (kind 3, the family's source file, "JUPClient::<operation>") and goes
// through the Catcher, which replaces it by the server's exception when the
// reply carries one.
//
// Without an attached module (before Connect, after Disconnect) the handle
// is 0, and module 0 is the server's own system module, whose functions of
// the same numbers do other things: such a call fails with S_INVEM before
// anything is sent.
#pragma once

#include <cstdint>
#include <string>

#include "evlink9/jupclient.h"
#include "rpcem/orvikrpc.h"
#include "zvk_status.h"

// One x_EvSys function: its number and the operation's name.
struct EvSysFn {
    std::int16_t number;
    const char* operation;
};

// The source file named in the exceptions, by family.
inline const char* evsysFamilyFile(std::int16_t fn)
{
    if (fn >= 61)
        return "juptransword";
    if (fn >= 55)
        return "jupmessage";
    if (fn >= 48)
        return "jupfamilies";
    if (fn >= 37)
        return "juppattern";
    if (fn >= 29)
        return "jupcategory";
    if (fn >= 22)
        return "jupsources";
    if (fn >= 15)
        return "juptypes";
    if (fn >= 10)
        return "jupcodepage";
    return "jupclient";
}

struct JUPClient::Frame {
    // Calls fn with the inputs; `read` takes the outputs from the reply.
    template <class Read, class... In>
    static void call(JUPClient& c, EvSysFn fn, Read read, const In&... in)
    {
        CRpcCli cli;
        try {
            try {
                // The base lets go of the module on Disconnect; the
                // handle of this client then counts as 0. Only read here,
                // so threads may call one client at once.
                const std::int16_t module = c.module_ < 0 ? std::int16_t{0} : c.module16_;
                if (module < 1)
                    throw CUsrvLiteEx(CUsrvLiteEx::kStatus, S_INVEM, __LINE__, "jupframe", "JUPClient::Frame");
                cli.In().Put(static_cast<std::uint16_t>(c.GetSess()));
                (cli.In().Put(in), ...);
                cli.Call(module, fn.number, static_cast<std::int16_t>(c.GetSess()));
            } catch (const CUsrvLiteEx& e) {
                if (e.GetType() != CUsrvLiteEx::kStatus)
                    throw;
                // The server's status or the call's own: the operation's
                // exception.
                throw CUsrvLiteEx(CUsrvLiteEx::kStatus, e.GetCode(), fn.number, evsysFamilyFile(fn.number),
                                  (std::string("JUPClient::") + fn.operation).c_str());
            }
            read(cli.Out());
        } catch (const CUsrvLiteEx& e) {
            c.Catcher(e, fn.operation, cli.Out());
        }
    }

    // A function with one output (or none, R = void).
    template <class R, class... In>
    static R get(JUPClient& c, EvSysFn fn, const In&... in)
    {
        if constexpr (std::is_void_v<R>) {
            call(
                c, fn, [](CRpcContainer&) {}, in...);
        } else {
            R r{};
            call(
                c, fn, [&](CRpcContainer& out) { out.Get(r); }, in...);
            return r;
        }
    }
};
