// rpc_call against a server whose replies the test writes item by item:
// wrong types in the status and result positions, replies cut short, and
// login replies without a usable session number. Both wire forms.
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rpc/codec/plcodec.h"
#include "support/dev_server_env.h"
#include "zkrpc32.h"

namespace {

// Owns one list from pl_alloc and releases it with pl_free when it goes out of scope. Copying is
// deleted, so two owners can never free the same list.
struct List {
    PL_DATADESC* p = pl_alloc();
    ~List() { pl_free(p); }
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
};

using Build = std::function<void(PL_DATADESC*)>;

// Passes pl_put the address of the local copy v, with flag 0 and count 0. A failed put is recorded
// as a fatal test failure, but it returns only from put, so the building lambda goes on adding
// items.
template <class T>
void put(PL_DATADESC* l, int type, T v)
{
    ASSERT_EQ(pl_put(l, type, 0, &v, 0), 0);
}

// A server that decodes each request as [module, function, ...] and answers
// a login (module 0 function 0: [0, 0, proposed number]) and a logout on its
// own; every other request gets the reply list that the test set, packed in
// the connection's form.
class RawServer {
public:
    // Routes every request body the development server receives to handle, through the captured
    // this pointer.
    explicit RawServer(zvk::dev::DevServer& server)
    {
        server.setHandler(
            [this](zvk::dev::ConnectionContext& ctx, std::span<const uint8_t> body) { return handle(ctx, body); });
    }

    // Swaps the builder under mutex_. handle copies it out under the same lock, so a test can
    // change the reply between calls without racing a request that is being answered.
    void setReply(Build build)
    {
        std::lock_guard lock(mutex_);
        reply_ = std::move(build);
    }
    // Once set, a login (module 0, function 0) is answered by this builder instead of the built-in
    // reply. It stays in force for later logins until it is replaced.
    void setLoginReply(Build build)
    {
        std::lock_guard lock(mutex_);
        login_ = std::move(build);
    }

private:
    // Copies the body into a buffer from rm_getMem, unpacks it in the connection's form, answers
    // it, and packs the reply in the same form.
    std::vector<uint8_t> handle(zvk::dev::ConnectionContext& ctx, std::span<const uint8_t> body)
    {
        // Native connections announce 148 but are packed and unpacked as form 0. Any other system
        // type is passed through unchanged, so the Xdr instantiation uses form 1.
        const uint16_t form = ctx.systemType == 148 ? 0 : ctx.systemType;
        void* copy = rm_getMem(static_cast<uint32_t>(body.size()), nullptr, RM_MEM_PLAIN, nullptr, 0);
        if (!body.empty())
            std::memcpy(copy, body.data(), body.size());
        List request;
        if (zvk::wire::unpack(request.p, copy, static_cast<uint32_t>(body.size()), form) != 0) {
            rm_freeMemory(copy, nullptr);
            throw std::runtime_error("undecodable request");
        }
        // The -1 defaults keep an empty or short request from matching module 0. proposed stays 0
        // when the request has no third item. The return values of pl_get are not checked.
        int16_t module = -1, function = -1, proposed = 0;
        pl_get(request.p, &module);
        pl_get(request.p, &function);
        pl_get(request.p, &proposed);

        List reply;
        Build build;
        {
            std::lock_guard lock(mutex_);
            // Copies the builder under the lock: a login takes login_ when it is set, and every
            // other request takes reply_.
            build = module == 0 && function == 0 && login_ ? login_ : reply_;
        }
        // Built-in answers: a login with no login builder gets [0, 0, proposed], which confirms
        // the client's own proposal as the session number. A logout (function 1) gets [0, 0]. A
        // login builder overrides only logins, never the logout.
        if (module == 0 && (function == 0 || function == 1) && !(function == 0 && login_)) {
            put<int16_t>(reply.p, PL_SHORT, 0);
            put<int16_t>(reply.p, PL_SHORT, 0);
            if (function == 0)
                put<int16_t>(reply.p, PL_SHORT, proposed);
        } else if (build) {
            build(reply.p);
        }
        void* packed = nullptr;
        uint32_t length = 0;
        // pack allocates the packed bytes. They are copied into the returned vector and then
        // handed back with rm_freeMemory.
        if (zvk::wire::pack(reply.p, form, &packed, &length) != 0)
            throw std::runtime_error("unpackable reply");
        const auto* b = static_cast<const uint8_t*>(packed);
        std::vector<uint8_t> out(b, b + length);
        rm_freeMemory(packed, nullptr);
        return out;
    }

    std::mutex mutex_;
    Build reply_;
    Build login_;
};

// The parameter is the system type the server announces, so each test runs once in the native form
// and once in XDR.
class HostileReply : public ::testing::TestWithParam<uint8_t> {
protected:
    void SetUp() override
    {
        zvk::test::DevServerSettings settings;
        settings.server.systemType = GetParam();
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        raw_ = std::make_unique<RawServer>(env_->server());
    }

    // Logs out only while login has recorded a live session. Tests that end a session themselves
    // leave loggedIn_ false.
    void TearDown() override
    {
        if (loggedIn_)
            logout();
    }

    // Sends [session] with OPEN and LOGIN, then stores in session_ whatever number rpc_call wrote
    // back into the descriptor. The session counts as live only when rpc_call succeeded and did
    // not set the close flag.
    int16_t login(uint16_t session, RPC_DATA_* call, int16_t* result)
    {
        PL_DATADESC* in = pl_alloc();
        pl_put(in, PL_SHORT, PL_FLAG_COPY, &session, 0);
        *call = RPC_DATA_{env_->alias().c_str(), static_cast<int16_t>(session), RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
        const int16_t rc = rpc_call(call, in, nullptr, result);
        loggedIn_ = rc == S_OKAY && !(call->flags & RPC_FLAG_CLOSE);
        session_ = static_cast<uint16_t>(call->session);
        return rc;
    }

    // Clears loggedIn_ before the call, so a failing logout is never repeated by TearDown. The
    // call sends module 0, function 1 with CLOSE and no input list.
    int16_t logout()
    {
        loggedIn_ = false;
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session_), RPC_FLAG_CLOSE, 0, 1};
        int16_t result = 0;
        return rpc_call(&call, nullptr, nullptr, &result);
    }

    // Calls module 40, function 1 on the recorded session with an empty input list. RawServer
    // answers it with whatever setReply last installed.
    int16_t callOnce(int16_t* result, PL_DATADESC** out)
    {
        RPC_DATA_ call{nullptr, static_cast<int16_t>(session_), 0, 40, 1};
        return rpc_call(&call, pl_alloc(), out, result);
    }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<RawServer> raw_;
    bool loggedIn_ = false;
    uint16_t session_ = 0;
};

// Each case puts something other than two single shorts at the front of the reply. After every
// rejected reply, the same session must still answer a well-formed one.
TEST_P(HostileReply, StatusAndResultMustBeSingleShorts)
{
    int16_t result = -1;
    RPC_DATA_ call{};
    ASSERT_EQ(login(21, &call, &result), S_OKAY);
    ASSERT_TRUE(loggedIn_);

    // Kept static so the capture-less lambdas can use it. It supplies two shorts for the array
    // cases and four bytes for the block case.
    static const int16_t pair[2] = {0, 0};
    struct Case {
        const char* name;
        Build reply;
        int16_t status;
    };
    // Too few items give S_PARMEND, and a wrongly typed, array, block or valueless status or
    // result gives S_RPCPARMMISMATCH. An unsigned short 0xFFFF as the status is expected back as
    // -1, the same 16 bits read as signed, and that is returned as the server's error.
    const std::vector<Case> cases = {
        {"no items", [](PL_DATADESC*) {}, S_PARMEND},
        {"status alone", [](PL_DATADESC* l) { put<int16_t>(l, PL_SHORT, 0); }, S_PARMEND},
        {"status as a string",
         [](PL_DATADESC* l) {
             ASSERT_EQ(pl_put(l, PL_STRING, 0, "0", 0), 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         S_RPCPARMMISMATCH},
        {"status as an int",
         [](PL_DATADESC* l) {
             put<int32_t>(l, PL_INT, 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         S_RPCPARMMISMATCH},
        {"status as an array of shorts",
         [](PL_DATADESC* l) {
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_ARRAY, pair, 2), 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         S_RPCPARMMISMATCH},
        {"status without a value",
         [](PL_DATADESC* l) {
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_NOVALUE, nullptr, 0), 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         S_RPCPARMMISMATCH},
        {"result as an array of shorts",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_ARRAY, pair, 2), 0);
         },
         S_RPCPARMMISMATCH},
        {"result as a block",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_BLOCK, 0, pair, 4), 0);
         },
         S_RPCPARMMISMATCH},
        {"result without a value",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_NOVALUE, nullptr, 0), 0);
         },
         S_RPCPARMMISMATCH},
        {"an unsigned status is the server's error", [](PL_DATADESC* l) { put<uint16_t>(l, PL_USHORT, 0xFFFF); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw_->setReply(c.reply);
        // out starts as a non-null sentinel and result as 55. This proves that on failure rpc_call
        // writes nullptr to out and leaves result untouched.
        PL_DATADESC* out = reinterpret_cast<PL_DATADESC*>(1);
        result = 55;
        EXPECT_EQ(callOnce(&result, &out), c.status);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(result, 55) << "no result on failure";
    }

    // The session survives every one of them.
    raw_->setReply([](PL_DATADESC* l) {
        // A well-formed reply: status 0, an unsigned short 7 as the result, then one int output.
        put<int16_t>(l, PL_SHORT, 0);
        put<uint16_t>(l, PL_USHORT, 7);
        put<int32_t>(l, PL_INT, 9);
    });
    PL_DATADESC* out = nullptr;
    ASSERT_EQ(callOnce(&result, &out), S_OKAY);
    EXPECT_EQ(result, 7);
    ASSERT_NE(out, nullptr);
    // A count of 1 shows that the status and the result are taken off the front of the reply,
    // leaving only the int 9 for the caller.
    EXPECT_EQ(pl_count(out), 1);
    int32_t nine = 0;
    EXPECT_EQ(pl_get(out, &nine), S_OKAY);
    EXPECT_EQ(nine, 9);
    pl_free(out);
}

// Each login reply lacks a usable session number. The client still reports the status, sets the
// close flag and drops the connection.
TEST_P(HostileReply, LoginWithoutAUsableNumberClosesTheConnection)
{
    struct Case {
        const char* name;
        Build reply;
        int16_t status;
        int16_t result;
        int16_t session; // written back into the descriptor
    };
    // The first three cases give status 0 and result 0 but no single short third, so rpc_call
    // returns S_OKAY with result 0. A failed status is returned as is, and a status-only reply
    // gives S_PARMEND; both leave result at its initial 99. In every case the session stays at the
    // proposed 30.
    const std::vector<Case> cases = {
        {"no output value",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             put<int16_t>(l, PL_SHORT, 0);
         },
         S_OKAY, 0, 30},
        {"a string where the number belongs",
         [](PL_DATADESC* l) {
             put<int16_t>(l, PL_SHORT, 0);
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_STRING, 0, "31", 0), 0);
         },
         S_OKAY, 0, 30},
        {"an array where the number belongs",
         [](PL_DATADESC* l) {
             static const int16_t v[2] = {31, 32};
             put<int16_t>(l, PL_SHORT, 0);
             put<int16_t>(l, PL_SHORT, 0);
             ASSERT_EQ(pl_put(l, PL_SHORT, PL_FLAG_ARRAY, v, 2), 0);
         },
         S_OKAY, 0, 30},
        {"a failed status", [](PL_DATADESC* l) { put<int16_t>(l, PL_SHORT, S_RPCINVFCN); }, S_RPCINVFCN, 99, 30},
        {"a reply too short for its result", [](PL_DATADESC* l) { put<int16_t>(l, PL_SHORT, 0); }, S_PARMEND, 99, 30},
    };
    // Counts closed connections across cases, because waitForEnds is given a running total: after
    // the second case it waits for 2.
    size_t ends = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The login builder stays set until the next case replaces it.
        raw_->setLoginReply(c.reply);
        int16_t result = 99;
        RPC_DATA_ call{};
        EXPECT_EQ(login(30, &call, &result), c.status);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(call.session, c.session);
        EXPECT_NE(call.flags & RPC_FLAG_CLOSE, 0) << "the login sets flag 2";
        EXPECT_TRUE(env_->server().waitForEnds(++ends, std::chrono::seconds(5))) << "the connection was closed";
        // After the close, the number 30 is not a session, so a call on session_ (also 30) gives
        // S_NOLOGIN.
        EXPECT_EQ(callOnce(&result, nullptr), S_NOLOGIN);
        // Keeps TearDown from logging out a connection that is already closed.
        loggedIn_ = false;
    }
}

// The name lambda gives each parameter a readable suffix: 148 becomes Native and 1 becomes Xdr.
INSTANTIATE_TEST_SUITE_P(Forms, HostileReply, ::testing::Values(uint8_t{148}, uint8_t{1}),
                         [](const auto& info) { return info.param == 148 ? "Native" : "Xdr"; });

} // namespace
