/*
 * Runs container calls end to end inside one process. A Server fixture installs a transport on
 * CRpcCli that sends each request list through the wire codec, lets a CRpcSrv read it, runs a test
 * handler, and sends the framed reply back through the codec. The tests drive CRpcCli::Call and
 * check three things: what reached the server, what came back in the client's Out container, and
 * which CUsrvLiteEx each failure turns into. The transport is set through a static call, so the
 * fixture's destructor and every test that installs its own transport reset it to null afterwards.
 */
#include <cstring>
#include <new>
#include <stdexcept>

#include "rpc/codec/plcodec.h"
#include "rpcem/orvikrpc.h"
#include "zkrpc32.h"
#include "rpcem_testutil.h"

namespace {

// Sends a list across the wire codec, the way it reaches the other side:
// packed into a body and unpacked into a fresh list. `list` is consumed.
PL_DATADESC* OverTheWire(PL_DATADESC* list, std::uint16_t systemType)
{
    void* body = nullptr;
    std::uint32_t length = 0;
    EXPECT_EQ(zvk::wire::pack(list, systemType, &body, &length), 0);
    // The original list is freed here, so callers must not touch it after the call; the returned
    // list belongs to the caller.
    pl_free(list);
    PL_DATADESC* received = pl_alloc();
    // Unpacking with the same systemType gives what the peer would see; the first test runs both 0
    // and 1.
    EXPECT_EQ(zvk::wire::unpack(received, body, length, systemType), 0);
    return received;
}

// An in-process server: every request is answered by `handler` through a
// CRpcSrv, the way a server function answers container calls.
struct Server {
    // Runs after Recv has filled srv.In(); its return value becomes the call's result, and what it
    // puts into srv.Out() is framed by Send afterwards.
    std::function<std::int16_t(CRpcSrv&)> handler;
    // Lets a test change the reply list after the server has framed it.
    std::function<void(PL_DATADESC*)> tamper;
    // A nonzero status makes the transport fail before any server work and return this value as
    // its own status; the request list is still freed.
    std::int16_t status = 0;
    // Copy of the last call descriptor, so tests can check session, module, function, flags and
    // alias.
    RPC_DATA_ last{};
    // Counts transport invocations, failed ones included.
    int calls = 0;

    // The lambda captures this, so the Server must outlive every call made through it; the
    // destructor removes the transport to keep that true.
    explicit Server(std::uint16_t systemType = 0)
    {
        CRpcCli::SetTransport(
            [this, systemType](RPC_DATA_* call, PL_DATADESC* in, PL_DATADESC** out, std::int16_t* result) {
                ++calls;
                last = *call;
                *out = nullptr;
                if (status != 0) {
                    pl_free(in);
                    return status;
                }
                // The request takes the wire round trip first, so the server reads only what the
                // codec carries.
                PL_DATADESC* request = OverTheWire(in, systemType);
                PL_DATADESC* reply = pl_alloc();
                CRpcSrv srv(request, reply);
                srv.Recv();
                *result = handler(srv);
                // Send runs whatever the handler returned, so a failing reply can still carry
                // data, which ServerResultIsThrownAfterTheReplyIsLoaded relies on.
                srv.Send();
                pl_free(request);
                // The reply goes through the codec too, and tamper sees only the received list, so
                // any change it makes is what the client's frame check meets.
                reply = OverTheWire(reply, systemType);
                if (tamper)
                    tamper(reply);
                *out = reply;
                // Zero means the transport itself worked; the handler's result travels separately
                // through *result.
                return std::int16_t{0};
            });
    }
    ~Server() { CRpcCli::SetTransport(nullptr); }
};

TEST(RpcemCall, ClientAndServerExchangeContainers)
{
    // Each pass builds a new Server, so the transport is installed again with that wire form.
    for (const std::uint16_t systemType : {0, 1}) { // native and XDR wire forms
        SCOPED_TRACE(systemType);
        Server server(systemType);
        server.handler = [](CRpcSrv& srv) -> std::int16_t {
            std::int32_t a = 0, b = 0;
            std::string name;
            srv.In().Get(a).Get(b).Get(name);
            srv.Out().Put(a + b).Put("hello " + name);
            return 0;
        };
        CRpcCli cli;
        // A stale value in Out checks that Call clears the previous reply before loading the new
        // one; otherwise Get(sum) would read 99.
        cli.Out().Put(std::int32_t{99}); // a previous reply is cleared
        cli.In().Put(std::int32_t{2}).Put(std::int32_t{40}).Put(std::string("you"));
        // Module, function and session differ from one another, so each can be checked in its own
        // field of the descriptor.
        EXPECT_EQ(cli.Call(0x7FFF, 12, 3), 0);
        EXPECT_EQ(server.last.session, 3);
        EXPECT_EQ(server.last.module, 0x7FFF);
        EXPECT_EQ(server.last.function, 12);
        EXPECT_EQ(server.last.flags, 0);
        EXPECT_EQ(server.last.alias, nullptr);
        std::int32_t sum = 0;
        std::string text;
        cli.Out().Get(sum).Get(text);
        EXPECT_EQ(sum, 42);
        EXPECT_EQ(text, "hello you");
        EXPECT_TRUE(cli.Out().empty());
    }
}

TEST(RpcemCall, LargeContainersTravelCompressedBothWays)
{
    Server server;
    server.handler = [](CRpcSrv& srv) -> std::int16_t {
        std::string s;
        srv.In().Get(s);
        srv.Out().Put(s + s);
        return 0;
    };
    CRpcCli cli;
    // Only the content of the 3000-byte request and 6000-byte reply is checked; compression itself
    // is not observed here.
    cli.In().Put(std::string(3000, 'z'));
    cli.Call(0, 5, 1);
    std::string back;
    cli.Out().Get(back);
    EXPECT_EQ(back, std::string(6000, 'z'));
}

TEST(RpcemCall, ServerResultIsThrownAfterTheReplyIsLoaded)
{
    Server server;
    server.handler = [](CRpcSrv& srv) -> std::int16_t {
        // The server saves its own exception into the reply and returns the same code.
        CUsrvLiteEx(3, -1065, 10, "srv", "x").Save(srv.Out());
        return -1065;
    };
    CRpcCli cli;
    // Call throws an exception built on the client, naming the client's function and file, but it
    // loads the reply into Out first, so the server's exception can still be read from it.
    const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
    EXPECT_EQ(e.GetType(), 3);
    EXPECT_EQ(e.GetCode(), -1065);
    EXPECT_EQ(e.GetFunction(), "CRpcCli::Call");
    EXPECT_EQ(e.GetFile(), "orvikrpc");
    CUsrvLiteEx fromServer;
    fromServer.Load(cli.Out());
    EXPECT_EQ(fromServer.GetFile(), "srv");
}

// Replies built by hand: an empty list, and items that are not a frame.
TEST(RpcemCall, RepliesThatAreEmptyOrNotAFrame)
{
    // All cases use zero bytes as content. The first shape cases differ only in item sizes, types,
    // flags or count, and fail with 502; the last has the right shape but content that is not a
    // frame, and fails with 501.
    const std::uint8_t bytes[32] = {};
    const struct {
        const char* name;
        std::function<void(PL_DATADESC*)> build;
        std::int16_t result;
        int kind, code; // kind -1: no exception
    } cases[] = {
        {"empty reply", [](PL_DATADESC*) {}, 0, -1, 0},
        {"empty reply, failed function", [](PL_DATADESC*) {}, -1003, 3, -1003},
        {"header of 19 bytes",
         [&](PL_DATADESC* l) {
             // The header item is 19 bytes instead of 20.
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 19);
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 8);
         },
         0, 2, 502},
        {"header of another type",
         [&](PL_DATADESC* l) {
             pl_put(l, PL_UCHAR, PL_FLAG_ARRAY, bytes, 20);
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 8);
         },
         0, 2, 502},
        {"data item with other flags",
         [&](PL_DATADESC* l) {
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 20);
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_GROUP_BEGIN, bytes, 8);
         },
         0, 2, 502},
        {"data item missing", [&](PL_DATADESC* l) { pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 20); }, 0, 2, 502},
        {"header that is not a frame",
         [&](PL_DATADESC* l) {
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 20);
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY, bytes, 8);
         },
         0, 2, 501},
    };
    // Each case installs a transport that drops the request and returns a hand-built reply with
    // the case's result.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CRpcCli::SetTransport([&](RPC_DATA_*, PL_DATADESC* in, PL_DATADESC** out, std::int16_t* result) {
            pl_free(in);
            *out = pl_alloc();
            tc.build(*out);
            *result = tc.result;
            return std::int16_t{0};
        });
        CRpcCli cli;
        // Out holds a value before every call and is checked empty after it, so even an empty or
        // rejected reply clears it.
        cli.Out().Put(std::int32_t{1});
        // An empty reply with result 0 succeeds; with a nonzero result, that result is thrown as
        // kind 3.
        if (tc.kind < 0) {
            EXPECT_EQ(cli.Call(0, 1, 1), 0);
        } else {
            const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
            EXPECT_EQ(e.GetType(), tc.kind);
            EXPECT_EQ(e.GetCode(), tc.code);
        }
        EXPECT_TRUE(cli.Out().empty());
    }
    // No fixture owns this transport, so it is reset by hand.
    CRpcCli::SetTransport(nullptr);
}

TEST(RpcemCall, TamperedReplyFailsItsCrc)
{
    Server server;
    server.handler = [](CRpcSrv& srv) -> std::int16_t {
        srv.Out().Put(std::string("payload"));
        return 0;
    };
    // One bit of the received data is flipped; the client rejects it with 502 from AuxRecv, not
    // from Call.
    server.tamper = [](PL_DATADESC* reply) {
        pl_seek(reply, 1, 0);
        void* data = nullptr;
        pl_get(reply, &data);
        static_cast<std::uint8_t*>(data)[10] ^= 1;
    };
    CRpcCli cli;
    const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
    EXPECT_EQ(e.GetCode(), 502);
    EXPECT_EQ(e.GetFunction(), "CRpcCommon::AuxRecv");
}

TEST(RpcemCall, TransportFailureIsAStatus)
{
    Server server;
    // A nonzero transport status is thrown as kind 3 with that code, and the call count shows the
    // transport ran exactly once.
    server.status = -2009;
    CRpcCli cli;
    const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
    EXPECT_EQ(e.GetType(), 3);
    EXPECT_EQ(e.GetCode(), -2009);
    EXPECT_EQ(server.calls, 1);
}

// Nothing but CUsrvLiteEx leaves a call: a failed allocation is out of
// memory (kind 0, code 14), any other standard exception an internal error.
TEST(RpcemCall, OtherExceptionsBecomeCUsrvLiteEx)
{
    const struct {
        const char* name;
        std::function<void()> raise;
        int kind, code;
    } cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, 0, 14},
        {"length_error", [] { throw std::length_error("too long"); }, 2, 502},
        {"not a standard exception", [] { throw 42; }, 2, 502},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The transport frees the request before raising, so only what Call holds itself is left
        // to release while unwinding.
        CRpcCli::SetTransport([&](RPC_DATA_*, PL_DATADESC* in, PL_DATADESC**, std::int16_t*) -> std::int16_t {
            pl_free(in);
            tc.raise();
            return 0;
        });
        CRpcCli cli;
        cli.In().Put(std::string(4000, 'a')); // compressed: both blocks must be released
        const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
        EXPECT_EQ(e.GetType(), tc.kind);
        EXPECT_EQ(e.GetCode(), tc.code);
        // Whatever was raised, the translated exception names Call.
        EXPECT_EQ(e.GetFunction(), "CRpcCli::Call");
    }
    CRpcCli::SetTransport(nullptr);
}

TEST(RpcemCall, WithoutAnRpcLayerTheCallFailsCleanly)
{
    // With no transport installed, Call throws kind 3 with code -5001.
    CRpcCli::SetTransport(nullptr);
    CRpcCli cli;
    cli.In().Put(std::int32_t{1});
    const CUsrvLiteEx e = Thrown([&] { cli.Call(0, 1, 1); });
    EXPECT_EQ(e.GetType(), 3);
    EXPECT_EQ(e.GetCode(), -5001);
}

TEST(RpcemCall, ServerSideWithoutListsDoesNothing)
{
    PL_DATADESC* empty = pl_alloc();
    // A null reply list gives Send nowhere to write.
    CRpcSrv srv(empty, nullptr);
    srv.In().Put(std::int32_t{1});
    // Recv on an empty request list leaves In empty even though it held a value, so Recv replaces
    // In's contents.
    srv.Recv();
    EXPECT_TRUE(srv.In().empty());
    srv.Out().Put(std::int32_t{2});
    srv.Send(); // no reply list
    // Send leaves the request list untouched.
    EXPECT_EQ(pl_count(empty), 0);
    pl_free(empty);
}

} // namespace
