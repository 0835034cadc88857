// The database server contract of the development server, driven through
// the network layer over a real socket, in both wire forms: dispatch to
// registered handlers, module 0 (login, logout, look-up, release), the ping
// echo, refused bodies, and each reply fault.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/owned.h"
#include "devserver/contract.h"
#include "rpc/codec/plcodec.h"
#include "runtime/plformat.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using zvk::dev::Call;
using zvk::dev::CallFault;
using zvk::dev::CallFaultKind;
using zvk::dev::LoginAnswer;
using zvk::dev::Reply;
using zvk::dev::RpcServer;
using zvk::dev::Value;

using List = zvk::PlListPtr;
using Inputs = std::function<void(PL_DATADESC*)>;

// The native system type. SetUp shows the network layer reports it as form 0, so tests that mean
// "native" compare against GetParam() rather than form_.
constexpr std::uint8_t kNative = 148;
constexpr std::uint8_t kXdr = 1; // bits 4 and 5 clear: the 16-bit range check applies

// A reply body read back with the codec.
struct Answer {
    // Anything but S_OKAY means the body could not be read. This covers a codec failure and a head
    // whose first two items are not both shorts; the other fields then stay zero.
    std::int16_t decode = 0; // the codec's status
    std::int16_t status = 0;
    std::int16_t result = 0;
    std::vector<Value> outputs;
};

// Unpacks a reply body in the given form into a fresh list. It splits that list into the status
// short, the result short and the remaining items as outputs. A body too short or with a wrong
// head reports S_PARMEND in decode rather than throwing.
Answer decode(const Bytes& body, std::uint16_t form)
{
    Answer a;
    // One byte more than the body, so an empty body still gets a real, zero-filled block to hand
    // to the codec.
    void* block = rm_getMem(static_cast<std::uint32_t>(body.size() + 1), nullptr, RM_MEM_ZERO, nullptr, 0);
    if (!body.empty())
        std::memcpy(block, body.data(), body.size());
    List list(pl_alloc());
    a.decode = zvk::wire::unpack(list.get(), block, static_cast<std::uint32_t>(body.size()), form);
    if (a.decode != S_OKAY) {
        rm_freeMemory(block, nullptr);
        return a;
    }
    std::vector<Value> all = zvk::dev::valuesOf(list.get());
    // The reply head is always two shorts, status then result. Anything else is reported as a
    // decode failure so the tests can assert on it.
    if (all.size() < 2 || all[0].type != PL_SHORT || all[1].type != PL_SHORT) {
        a.decode = S_PARMEND;
        return a;
    }
    a.status = static_cast<std::int16_t>(*all[0].integer());
    a.result = static_cast<std::int16_t>(*all[1].integer());
    // Everything after the two head shorts is an output. For example, four items give two outputs.
    a.outputs.assign(all.begin() + 2, all.end());
    return a;
}

// Packs a list with the codec into a byte vector. It copies the codec's buffer and then frees it,
// so the caller owns only the vector. A pack failure throws instead of returning empty bytes, so a
// test cannot mistake it for an empty request.
Bytes pack(PL_DATADESC* list, std::uint16_t form)
{
    void* body = nullptr;
    std::uint32_t length = 0;
    if (zvk::wire::pack(list, form, &body, &length) != S_OKAY)
        throw std::runtime_error("pack failed");
    Bytes out(static_cast<std::uint8_t*>(body), static_cast<std::uint8_t*>(body) + length);
    rm_freeMemory(body, nullptr);
    return out;
}

// [module, function, inputs...] in the given form.
Bytes request(std::uint16_t form, std::int16_t module, std::int16_t function, const Inputs& inputs = {})
{
    // Every request starts with two shorts, module then function. The optional callback then
    // appends the inputs after this head.
    List list(pl_alloc());
    pl_put(list.get(), PL_SHORT, 0, &module, 0);
    pl_put(list.get(), PL_SHORT, 0, &function, 0);
    if (inputs)
        inputs(list.get());
    return pack(list.get(), form);
}

// Copies n bytes from p into a vector, so network buffers can be freed right after being read.
Bytes bytesOf(const void* p, std::size_t n)
{
    return Bytes(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
}

// The server in the form of the parameter, with the contract installed,
// and the network layer started with one connection to it.
class Contract : public testing::TestWithParam<std::uint8_t> {
protected:
    // Order matters here. The environment must exist before the RpcServer attaches to its server,
    // and n_init must run before n_login.
    void SetUp() override
    {
        zvk::test::DevServerSettings settings;
        settings.server.systemType = GetParam();
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<RpcServer>(env_->server());
        ASSERT_EQ(n_init(), S_OKAY);
        conn_ = connect();
        ASSERT_NE(conn_, nullptr);
        ASSERT_EQ(n_getRemoteSysType(conn_, &form_), S_OKAY);
        // The network layer reports native as 0 and the XDR type as itself. With 148 the expected
        // form is 0; with 1 it is 1.
        ASSERT_EQ(form_, GetParam() == kNative ? 0 : GetParam());
    }
    // Shuts the network layer down after each test. Connections opened with connect() in a test
    // are not logged out here.
    void TearDown() override { n_term(); }

    void* connect()
    {
        void* c = nullptr;
        EXPECT_EQ(n_login(env_->alias().c_str(), &c), S_OKAY);
        return c;
    }

    // Sends one request on conn, or on the fixture's connection when conn is null. The reply is
    // cleared first, so a failed transaction leaves it empty; any buffer the layer returned is
    // copied and freed. The return code is n_trans's own.
    std::int16_t trans(const Bytes& req, Bytes* reply, void* conn = nullptr)
    {
        void* out = nullptr;
        std::uint32_t n = 0;
        const std::int16_t rc =
            n_trans(req.data(), static_cast<std::uint32_t>(req.size()), &out, &n, conn ? conn : conn_);
        reply->clear();
        if (out) {
            *reply = bytesOf(out, n);
            rm_freeMemory(out, nullptr);
        }
        return rc;
    }

    // Sends [module, function, inputs...] in the session's form and decodes the reply in that same
    // form. It expects the transport to succeed but leaves checking the answer to the caller.
    Answer call(std::int16_t module, std::int16_t function, const Inputs& inputs = {}, void* conn = nullptr)
    {
        Bytes reply;
        const std::int16_t rc = trans(request(form_, module, function, inputs), &reply, conn);
        EXPECT_EQ(rc, S_OKAY);
        return decode(reply, form_);
    }

    bool native() const { return GetParam() == kNative; }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<RpcServer> rpc_;
    void* conn_ = nullptr;
    std::uint16_t form_ = 0;
};

// Runs each Contract test once per wire form and names the runs Native or Xdr.
INSTANTIATE_TEST_SUITE_P(Forms, Contract, testing::Values(kNative, kXdr),
                         [](const auto& info) { return info.param == kNative ? "Native" : "Xdr"; });

TEST_P(Contract, HandlerSeesInputsAndAnswersOutputs)
{
    Call seen;
    std::int16_t firstByCursor = 0;
    // on() registers a handler and returns the module number to use in requests. The handler
    // copies the Call it was given so the test can check it after the reply.
    const std::int16_t module = rpc_->on("x_test", 7, [&](const Call& c, Reply& r) {
        seen = c;
        // Reads the first input by cursor. It gets -3, not the module number, because c.inputs is
        // positioned after the two-short head.
        pl_get(c.inputs, &firstByCursor);
        r.result = 5;
        std::string local = "out"; // a copy goes into the reply
        r.addString(local);
        r.addInt(-9);
    });
    const std::int32_t ints[3] = {1, -2, 300};
    const std::uint8_t block[5] = {9, 8, 7, 6, 5};
    const Answer a = call(module, 7, [&](PL_DATADESC* l) {
        // Sends a short, a string, an array of three ints and a five-byte block. The handler
        // should see these as four values.
        ASSERT_EQ(zvk::plPrintf(l, "%hd%s%3d%*o", std::int16_t{-3}, "abc", ints, 5, block), S_OKAY);
    });

    ASSERT_EQ(a.decode, S_OKAY);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.result, 5);
    ASSERT_EQ(a.outputs.size(), 2u);
    EXPECT_EQ(a.outputs[0].text(), "out");
    EXPECT_EQ(a.outputs[1].integer(), -9);

    EXPECT_EQ(seen.module, module);
    EXPECT_EQ(seen.function, 7);
    // The Call tells the handler the wire form and system type. No login happened on conn_, so no
    // session is attached.
    EXPECT_EQ(seen.native, native());
    EXPECT_EQ(seen.systemType, GetParam());
    EXPECT_FALSE(seen.session);
    EXPECT_EQ(firstByCursor, -3); // the inputs list starts after the head
    ASSERT_EQ(seen.values.size(), 4u);
    EXPECT_EQ(seen.values[0].integer(), -3);
    EXPECT_EQ(seen.values[1].text(), "abc");
    EXPECT_EQ(seen.values[2].type, PL_INT);
    // The int array keeps its array flag, and its raw bytes equal the source array in memory for
    // either wire form.
    EXPECT_EQ(seen.values[2].flags, PL_FLAG_ARRAY);
    EXPECT_EQ(seen.values[2].bytes, bytesOf(ints, sizeof ints));
    EXPECT_EQ(seen.values[3].bytes, bytesOf(block, sizeof block));

    // The contract records each request it decoded, with the same connection, head and inputs the
    // handler saw.
    const auto records = rpc_->requests();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].connection, seen.connection);
    EXPECT_EQ(records[0].module, module);
    EXPECT_EQ(records[0].function, 7);
    EXPECT_EQ(records[0].decodeStatus, 0);
    EXPECT_FALSE(records[0].ping);
    ASSERT_EQ(records[0].inputs.size(), 4u);
    EXPECT_EQ(records[0].inputs[1].text(), "abc");
    EXPECT_EQ(records[0].inputs[2].bytes, seen.values[2].bytes);
}

// The records keep each request as it was sent: a handler that writes over
// its inputs where they lie and empties the list changes neither the
// server's record of the frame nor the contract's record of the inputs,
// which stays readable (and the same on every read) after the server's own
// records are cleared.
TEST_P(Contract, RecordsKeepTheRequestAsSentWhateverTheHandlerDoesToItsInputs)
{
    // The handler scribbles over the string where it lies and then empties its inputs list.
    // Neither should touch what the records keep.
    const std::int16_t module = rpc_->on("x_test", 8, [&](const Call& c, Reply& r) {
        const void* text = nullptr;
        ASSERT_EQ(pl_get(c.inputs, &text), S_OKAY);
        ASSERT_NE(text, nullptr);
        // Overwrites the first three bytes of the received "abc" in place.
        std::memset(const_cast<void*>(text), 'X', 3);
        pl_reset(c.inputs);
        r.result = 1;
    });
    const std::uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    const Inputs inputs = [&](PL_DATADESC* l) { ASSERT_EQ(zvk::plPrintf(l, "%s%*o", "abc", 6, block), S_OKAY); };
    // The expected frame is packed once here, before any call, so the comparison does not depend
    // on what the handler did.
    const Bytes sent = request(form_, module, 8, inputs);
    for (int i = 0; i < 2; ++i) {
        const Answer a = call(module, 8, inputs);
        ASSERT_EQ(a.decode, S_OKAY);
        EXPECT_EQ(a.result, 1);
    }

    // The server records raw frames. The last two must be exactly the bytes of the two requests
    // sent.
    const auto frames = env_->server().received();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().body, sent);
    EXPECT_EQ(frames[frames.size() - 2].body, sent);
    // Clearing the server's frame records must not clear the contract's request records read
    // below.
    env_->server().clearRecords();
    EXPECT_TRUE(env_->server().received().empty());

    // Reads the records twice to show that reading does not consume or change them.
    for (int read = 0; read < 2; ++read) {
        const auto records = rpc_->requests();
        ASSERT_EQ(records.size(), 2u);
        for (const auto& r : records) {
            EXPECT_EQ(r.module, module);
            EXPECT_EQ(r.function, 8);
            ASSERT_EQ(r.inputs.size(), 2u);
            EXPECT_EQ(r.inputs[0].text(), "abc");
            EXPECT_EQ(r.inputs[1].bytes, bytesOf(block, sizeof block));
        }
    }
}

TEST_P(Contract, ModuleLookUpByName)
{
    // Adds a module by name only, so the contract picks its number.
    const std::int16_t custom = rpc_->addModule("x_custom");
    struct Case {
        const char* name;
        std::int16_t number; // -1: unknown
    };
    // The two built-in modules, the custom one, an unknown name, and an upper-case built-in name.
    // The last one shows that look-up matches case exactly.
    const Case cases[] = {{"_qvrdm", RpcServer::kQvrdm},
                          {"_qvuapi", RpcServer::kQvuapi},
                          {"x_custom", custom},
                          {"x_missing", -1},
                          {"_QVRDM", -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Inputs inputs = [&](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", k.name, 1u); };
        // Module 0, function 2 is the look-up. The name is followed by an unsigned short input.
        const Answer known = call(0, 2, inputs);
        ASSERT_EQ(known.decode, S_OKAY);
        EXPECT_EQ(known.status, 0);
        for (const std::int16_t function : {2, 4}) { // load and attach answer alike
            const Answer number = call(0, function, inputs);
            ASSERT_EQ(number.decode, S_OKAY);
            EXPECT_EQ(number.status, 0);
            // A positive number means a known module: result 0 and the number as the single short
            // output. The -1 cases get S_NOEM and no outputs.
            EXPECT_EQ(number.result, k.number > 0 ? 0 : S_NOEM);
            if (k.number > 0) {
                ASSERT_EQ(number.outputs.size(), 1u);
                EXPECT_EQ(number.outputs[0].type, PL_SHORT);
                EXPECT_EQ(number.outputs[0].integer(), k.number);
                EXPECT_NE(k.number, 0x7FFF);
                EXPECT_NE(k.number, 0x7FFD);
            } else {
                EXPECT_TRUE(number.outputs.empty());
            }
        }
    }
}

TEST_P(Contract, ReleasesAreCounted)
{
    // Sends module 0 a module number and an unsigned short, and expects status and result both 0.
    auto release = [&](std::int16_t function, std::int16_t module) {
        const Answer a = call(0, function, [&](PL_DATADESC* l) { zvk::plPrintf(l, "%hd%hu", module, 3u); });
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.result, 0);
    };
    // The counts traced: function 5 raises stepOne and function 3 raises stepTwo. Module 1 gets
    // one of each; module 2 gets two stepOnes and no stepTwo.
    release(5, 1);
    release(3, 1);
    release(5, 2);
    release(5, 2);
    // With no inputs the release is refused as S_INVPARM. It is not counted, so only modules 1 and
    // 2 appear below.
    const Answer bad = call(0, 5); // no module number
    EXPECT_EQ(bad.result, S_INVPARM);

    const auto counts = rpc_->releases();
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts.at(1).stepOne, 1);
    EXPECT_EQ(counts.at(1).stepTwo, 1);
    EXPECT_EQ(counts.at(2).stepOne, 2);
    EXPECT_EQ(counts.at(2).stepTwo, 0);
}

// The login request as the administration client builds it.
Inputs loginInputs(std::int16_t proposed, const char* password = "pw")
{
    // Captures proposed and the password pointer by value, so the returned callback can run after
    // this function returns.
    return [=](PL_DATADESC* l) {
        // A 24-byte adapters block: the leading text characters, with the rest zero-initialized.
        static const std::uint8_t adapters[24] = {'1', '0', '.', '0', '.', '0', '.', '1', 0};
        ASSERT_EQ(zvk::plPrintf(l, "%s%s%hd%s%*o%ld%s%s%s", "alice", password, proposed, "HOST", 24, adapters, 1,
                                "winuser", "prog.exe", "RunOrvik 5.90"),
                  S_OKAY);
    };
}

TEST_P(Contract, LoginAnswers)
{
    struct Case {
        const char* name;
        std::optional<LoginAnswer> queued;
        std::int16_t wantResult;
        std::uint16_t wantSession;
        bool loggedIn;
    };
    // Without a queued answer the proposed session 7 is confirmed. A queued answer can refuse the
    // login or propose another number; S_INVSESS with 42 returns 42 but does not log in.
    const Case cases[] = {
        {"the proposal is confirmed", std::nullopt, 0, 7, true},
        {"refused", LoginAnswer{S_NOLOGIN, std::nullopt}, S_NOLOGIN, 7, false},
        {"number taken, try 42", LoginAnswer{S_INVSESS, 42}, S_INVSESS, 42, false},
        {"another number confirmed", LoginAnswer{0, 9}, 0, 9, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Queues one answer, consumed by the next login only.
        if (k.queued)
            rpc_->queueLoginAnswers({*k.queued});
        // A fresh connection for each case, so no earlier login's session carries over.
        void* conn = connect();
        const Answer a = call(0, 0, loginInputs(7), conn);
        ASSERT_EQ(a.decode, S_OKAY);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.result, k.wantResult);
        ASSERT_EQ(a.outputs.size(), 1u);
        EXPECT_EQ(a.outputs[0].type, PL_SHORT);
        EXPECT_EQ(a.outputs[0].integer(), static_cast<std::int16_t>(k.wantSession));

        // Later calls on the connection carry the session it logged in with.
        rpc_->clearRecords();
        // Clears the records first, so records[0..2] below are the look-up, the logout and the
        // second look-up.
        call(
            0, 2, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", "_qvrdm", 7u); }, conn);
        // Module 0, function 1 with the session number is the logout. It answers status and result
        // 0 even when the login was refused.
        const Answer out = call(
            0, 1, [&](PL_DATADESC* l) { zvk::plPrintf(l, "%hu", k.wantSession); }, conn);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.result, 0);
        call(
            0, 2, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", "_qvrdm", 7u); }, conn);
        // The first look-up carries the session only when the login succeeded. The one after the
        // logout never does.
        const auto records = rpc_->requests();
        ASSERT_EQ(records.size(), 3u);
        if (k.loggedIn)
            EXPECT_EQ(records[0].session, k.wantSession);
        else
            EXPECT_FALSE(records[0].session);
        EXPECT_FALSE(records[2].session); // after the logout
        // Ends the extra connection. TearDown only terminates the network layer.
        n_logout(conn);
    }
}

TEST_P(Contract, LoginRequestParsedAndHookDecides)
{
    // The hook decides every login. A default LoginAnswer accepts, and a wrong password gets
    // S_PASSWORD.
    rpc_->setLoginHook([](const zvk::dev::LoginRequest& r, const Call&) {
        return r.password == "pw" ? LoginAnswer{} : LoginAnswer{S_PASSWORD, std::nullopt};
    });
    // The hook refuses the wrong password and accepts the right one. Both calls are recorded, so
    // the accepted login is records[1].
    EXPECT_EQ(call(0, 0, loginInputs(5, "wrong")).result, S_PASSWORD);
    EXPECT_EQ(call(0, 0, loginInputs(5)).result, 0);

    const auto records = rpc_->requests();
    ASSERT_EQ(records.size(), 2u);
    // Parses the recorded inputs back into their fields, in the order loginInputs packed them.
    const auto login = zvk::dev::LoginRequest::parse(records[1].inputs);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user, "alice");
    EXPECT_EQ(login->password, "pw");
    EXPECT_EQ(login->proposed, 5);
    EXPECT_EQ(login->computer, "HOST");
    ASSERT_EQ(login->adapters.size(), 24u);
    EXPECT_EQ(login->adapters[0], '1');
    EXPECT_EQ(login->adapterCount, 1);
    EXPECT_EQ(login->windowsUser, "winuser");
    EXPECT_EQ(login->program, "prog.exe");
    EXPECT_EQ(login->clientInfo, "RunOrvik 5.90");

    // A login without its first three inputs is refused as a bad parameter.
    const Answer bad = call(0, 0, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s", "alice"); });
    // The request is still answered with status 0. Only the result carries the refusal, and no
    // session number is returned.
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.result, S_INVPARM);
    EXPECT_TRUE(bad.outputs.empty());
}

TEST_P(Contract, PingPacketsAreEchoed)
{
    // Sizes from 4 bytes, the all-zero lead alone, up to 200000.
    for (const std::size_t size : {std::size_t{4}, std::size_t{5}, std::size_t{64}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        // Fills with the size's low byte; for 200000 that is 64.
        Bytes ping(size, static_cast<std::uint8_t>(size));
        // A body whose first four bytes are zero is treated as a ping rather than decoded as a
        // request.
        std::fill_n(ping.begin(), 4, 0);
        Bytes reply;
        ASSERT_EQ(trans(ping, &reply), S_OKAY);
        // The reply must be the request byte for byte, and the contract records it as a ping.
        EXPECT_EQ(reply, ping);
        ASSERT_FALSE(rpc_->requests().empty());
        EXPECT_TRUE(rpc_->requests().back().ping);
    }
}

TEST_P(Contract, UnknownFunctionIsRefused)
{
    // Registering a null handler for the same function removes the handler. That leaves a known
    // module whose function 1 is unknown.
    const std::int16_t module = rpc_->on("x_gone", 1, [](const Call&, Reply&) {});
    rpc_->on(module, 1, {}); // removed again
    // Three refused cases: an unknown function of module 0, an unknown module 77, and the removed
    // handler.
    for (const auto& [m, f] : {std::pair<std::int16_t, std::int16_t>{0, 99}, {77, 1}, {module, 1}}) {
        SCOPED_TRACE(testing::Message() << m << "/" << f);
        const Answer a = call(m, f);
        ASSERT_EQ(a.decode, S_OKAY);
        EXPECT_EQ(a.status, S_RPCINVFCN);
        EXPECT_TRUE(a.outputs.empty());
    }
}

TEST_P(Contract, UndecodableBodiesGetStatus4000)
{
    // Copied into a local so the listOf lambda can capture it by value.
    const std::uint16_t form = form_;
    auto listOf = [form](const Inputs& fill) {
        List l(pl_alloc());
        fill(l.get());
        return pack(l.get(), form);
    };
    Bytes noEnd = request(form, 0, 2, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", "_qvrdm", 1u); });
    // Drops the trailing end word. It is 2 bytes in native form and 4 in XDR, so the rest of the
    // list is intact but unterminated.
    noEnd.resize(noEnd.size() - (native() ? 2 : 4));
    // A single item whose type the codec does not know, laid out for each form's word size.
    const Bytes unknownType = native() ? Bytes{0xFF, 0x00, 0, 0, 0, 0} : Bytes{0, 0, 0, 0xFF, 0, 0, 0, 0};
    // A string whose count runs far past the body.
    const Bytes hugeCount = native() ? Bytes{0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0, 0}
                                     : Bytes{0, 0, 0, 0x0D, 0x7F, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes body;
    };
    // The first three cases are well-formed lists whose head is not two plain shorts. The rest are
    // bodies the codec cannot unpack.
    const Case cases[] = {
        {"head is an int", listOf([](PL_DATADESC* l) { zvk::plPrintf(l, "%d%hd", 0, std::int16_t{2}); })},
        {"head has one item", listOf([](PL_DATADESC* l) { zvk::plPrintf(l, "%hd", std::int16_t{0}); })},
        {"head is a short array", listOf([](PL_DATADESC* l) {
             static const std::int16_t two[2] = {0, 2};
             zvk::plPrintf(l, "%2hd", two);
         })},
        {"no end word", noEnd},
        {"unknown item type", unknownType},
        {"count past the body", hugeCount},
        {"one byte", Bytes{0x04}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears per case so exactly one record, this body's, is checked.
        rpc_->clearRecords();
        Bytes reply;
        ASSERT_EQ(trans(k.body, &reply), S_OKAY);
        const Answer a = decode(reply, form_);
        ASSERT_EQ(a.decode, S_OKAY);
        // The reply itself decodes fine. The failure is carried in its status as S_DPLINTERR, and
        // the record keeps a nonzero decode status.
        EXPECT_EQ(a.status, S_DPLINTERR);
        const auto records = rpc_->requests();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].decodeStatus, 0);
    }
    // The connection still serves.
    EXPECT_EQ(call(0, 2, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", "_qvrdm", 1u); }).result, 0);
}

TEST_P(Contract, ReplyFaults)
{
    // Atomic because the handler runs on the server's side, not on the test thread.
    std::atomic<int> runs{0};
    const std::int16_t module = rpc_->on("x_fault", 1, [&](const Call&, Reply& r) {
        ++runs;
        r.result = 5;
        r.addString("payload");
    });
    Bytes good;
    // The undisturbed reply, used below as the expected normal answer and to size the cut.
    ASSERT_EQ(trans(request(form_, module, 1), &good), S_OKAY);
    ASSERT_EQ(decode(good, form_).result, 5);

    enum class Expect { Status, Cut, OtherForm, Dropped, Normal };
    struct Case {
        const char* name;
        CallFault fault;
        Expect expect;
        bool runs;
    };
    // Each case sets whether the handler runs. A status fault and a drop answer without running
    // it; the rest run it and then change or delay the reply.
    const Case cases[] = {
        {"status", CallFault::withStatus(-1234), Expect::Status, false},
        {"cut to half", CallFault::truncated(), Expect::Cut, true},
        {"cut to nothing", CallFault::truncated(0), Expect::Cut, true},
        {"wrong form", CallFault::wrongForm(), Expect::OtherForm, true},
        {"dropped", CallFault::drop(), Expect::Dropped, false},
        {"delayed", CallFault::delay(50), Expect::Normal, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh connection per case, because the drop case ends its connection.
        void* conn = connect();
        // Counts connection ends before the case, so the waits below know how many new ends to
        // expect.
        const std::size_t endsBefore = env_->server().ended().size();
        runs = 0;
        // A fault injected without a count applies to the next call only. The follow-up call below
        // checks this.
        rpc_->injectFault(k.fault);
        Bytes reply;
        const std::int16_t rc = trans(request(form_, module, 1), &reply, conn);
        EXPECT_EQ(runs.load(), k.runs ? 1 : 0);
        switch (k.expect) {
        case Expect::Status: {
            ASSERT_EQ(rc, S_OKAY);
            const Answer a = decode(reply, form_);
            EXPECT_EQ(a.status, -1234);
            EXPECT_TRUE(a.outputs.empty());
            break;
        }
        case Expect::Cut:
            ASSERT_EQ(rc, S_OKAY);
            // truncated() keeps half of the normal reply and truncated(0) keeps nothing. With a
            // 40-byte good reply, that is 20 bytes or 0.
            EXPECT_EQ(reply.size(), k.fault.keep.value_or(static_cast<std::uint32_t>(good.size() / 2)));
            EXPECT_NE(decode(reply, form_).decode, S_OKAY);
            break;
        case Expect::OtherForm: {
            ASSERT_EQ(rc, S_OKAY);
            const Answer own = decode(reply, form_);
            // In its own form the reply must not read as the normal answer. Read in the other
            // form, it must.
            EXPECT_FALSE(own.decode == S_OKAY && own.result == 5);
            // Native sessions read the reply as XDR, and XDR sessions read it as native form 0.
            const Answer other = decode(reply, native() ? kXdr : 0);
            ASSERT_EQ(other.decode, S_OKAY);
            EXPECT_EQ(other.result, 5);
            break;
        }
        case Expect::Dropped:
            EXPECT_NE(rc, S_OKAY);
            // The dropped connection is ended by the server with the reason "handler failed".
            ASSERT_TRUE(env_->server().waitForEnds(endsBefore + 1, 5s));
            EXPECT_EQ(env_->server().ended().back().reason, "handler failed");
            // The dropped connection is not reused; a new one is opened below.
            conn = nullptr;
            break;
        case Expect::Normal:
            ASSERT_EQ(rc, S_OKAY);
            EXPECT_EQ(reply, good);
            break;
        }
        // One call only: the next one is answered normally.
        if (!conn)
            conn = connect();
        ASSERT_EQ(trans(request(form_, module, 1), &reply, conn), S_OKAY);
        EXPECT_EQ(reply, good);
        // The drop case ends two connections, the dropped one and the reconnected one on logout.
        // Other cases end one.
        n_logout(conn);
        // The next case counts connection ends: let the server record this
        // case's ends (the logout arrives after n_logout has returned).
        ASSERT_TRUE(env_->server().waitForEnds(endsBefore + (k.expect == Expect::Dropped ? 2 : 1), 5s));
    }
}

TEST_P(Contract, FaultsMatchFunctionAndCount)
{
    auto lookUp = [&](std::int16_t function) {
        return call(0, function, [](PL_DATADESC* l) { zvk::plPrintf(l, "%s%hu", "_qvrdm", 1u); }).status;
    };
    // only(0, 4) limits the fault to module 0, function 4. kEveryCall keeps it armed until
    // clearFaults, so function 2 stays normal while each function-4 call fails.
    rpc_->injectFault(CallFault::withStatus(-77).only(0, 4), zvk::dev::kEveryCall);
    EXPECT_EQ(lookUp(2), 0);
    EXPECT_EQ(lookUp(4), -77);
    EXPECT_EQ(lookUp(4), -77);
    rpc_->clearFaults();
    EXPECT_EQ(lookUp(4), 0);

    // With a count of 2 and no function filter, the fault hits the next two calls whatever their
    // function. The third call is normal.
    rpc_->injectFault(CallFault::withStatus(-78), 2);
    EXPECT_EQ(lookUp(2), -78);
    EXPECT_EQ(lookUp(4), -78);
    EXPECT_EQ(lookUp(4), 0);
}

TEST_P(Contract, QueuedResultsComeFirstThenTheNormalAnswer)
{
    const std::int16_t module = rpc_->on("x_queue", 3, [](const Call&, Reply& r) {
        r.result = 42;
        r.addShort(1);
    });
    // Queued results append, giving 5, 5, then 0. Each queued result answers one call with that
    // result and no outputs, without the handler's outputs.
    rpc_->queueResults(module, 3, {5, 5});
    rpc_->queueResults(module, 3, {0});
    // The queue is consumed in order. The fourth call reaches the handler and gets 42 with its one
    // output.
    for (const std::int16_t expected : {5, 5, 0}) {
        const Answer a = call(module, 3);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.result, expected);
        EXPECT_TRUE(a.outputs.empty());
    }
    const Answer normal = call(module, 3);
    EXPECT_EQ(normal.result, 42);
    EXPECT_EQ(normal.outputs.size(), 1u);
    // Without a handler the queue still answers, then the function is unknown.
    rpc_->queueResults(module, 4, {7});
    EXPECT_EQ(call(module, 4).result, 7);
    EXPECT_EQ(call(module, 4).status, S_RPCINVFCN);
    // Six calls in all: three queued, one normal, and two on function 4.
    EXPECT_EQ(rpc_->requests().size(), 6u); // every call is recorded
}

TEST_P(Contract, OutputsThatCannotBePackedBecomeTheStatus)
{
    // 70000 does not fit in 16 bits.
    const std::int16_t module = rpc_->on("x_wide", 1, [](const Call&, Reply& r) { r.addInt(70000); });
    const Answer a = call(module, 1);
    ASSERT_EQ(a.decode, S_OKAY);
    // Native form carries the int as is. In the XDR form with bits 4 and 5 clear, packing fails
    // and the failure becomes the reply's status with no outputs.
    if (native()) {
        EXPECT_EQ(a.status, 0);
        ASSERT_EQ(a.outputs.size(), 1u);
        EXPECT_EQ(a.outputs[0].integer(), 70000);
    } else {
        EXPECT_EQ(a.status, S_DPLINTOVF); // above the 16-bit range of this system type
        EXPECT_TRUE(a.outputs.empty());
    }
}

TEST_P(Contract, ConcurrentConnectionsGetTheirOwnReplies)
{
    const std::int16_t module = rpc_->on("x_echo", 1, [](const Call& c, Reply& r) {
        // Echoes the first input as the result and the connection id as text. That lets each
        // thread check it got its own reply.
        r.result = static_cast<std::int16_t>(c.values.at(0).integer().value_or(-1));
        r.addString(std::to_string(c.connection));
    });
    // 8 threads times 40 calls gives 320 requests; the largest tag, 7 * 1000 + 39 = 7039, fits a
    // short.
    constexpr int kThreads = 8;
    constexpr int kCalls = 40;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            void* conn = nullptr;
            if (n_login(env_->alias().c_str(), &conn) != S_OKAY) {
                ++mismatches;
                return;
            }
            std::string connection;
            for (int i = 0; i < kCalls; ++i) {
                // A unique tag per call. A reply meant for another call or thread would carry a
                // different result.
                const auto tag = static_cast<std::int16_t>(t * 1000 + i);
                const Bytes req = request(form_, module, 1, [&](PL_DATADESC* l) { pl_put(l, PL_SHORT, 0, &tag, 0); });
                void* out = nullptr;
                std::uint32_t n = 0;
                if (n_trans(req.data(), static_cast<std::uint32_t>(req.size()), &out, &n, conn) != S_OKAY) {
                    ++mismatches;
                    continue;
                }
                const Answer a = decode(bytesOf(out, n), form_);
                rm_freeMemory(out, nullptr);
                // The first reply fixes this thread's connection id. Every later reply on the same
                // connection must match it.
                if (connection.empty() && a.outputs.size() == 1)
                    connection = a.outputs[0].text();
                if (a.decode != S_OKAY || a.result != tag || a.outputs.size() != 1 || a.outputs[0].text() != connection)
                    ++mismatches;
            }
            n_logout(conn);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // The records may lag behind the replies, so the test waits until all 320 are recorded before
    // counting.
    EXPECT_TRUE(rpc_->waitForRequests(kThreads * kCalls, 5s));
    EXPECT_EQ(rpc_->requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

// The frame around a char array sent from where it lies is the codec's own.
TEST(ContractFrames, CharArrayReplyFrameIsWhatTheCodecPacks)
{
    // Lengths around 8192 and other small and large values, each tried with every result and every
    // form.
    const std::uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8191, 8192, 8193, 42041, 100003};
    const std::int16_t results[] = {0, 5, -1, 10003, INT16_MAX, INT16_MIN};
    for (const std::uint16_t form : {std::uint16_t{0}, std::uint16_t{kXdr}, std::uint16_t{kNative}}) {
        for (const std::uint32_t length : lengths) {
            for (const std::int16_t result : results) {
                SCOPED_TRACE(testing::Message() << "form " << form << " length " << length << " result " << result);
                Bytes value(length);
                for (std::uint32_t i = 0; i < length; ++i)
                    value[i] = static_cast<std::uint8_t>(i * 13 + 1);
                List list(pl_alloc());
                const std::int16_t status = 0;
                pl_put(list.get(), PL_SHORT, 0, &status, 0);
                pl_put(list.get(), PL_SHORT, 0, &result, 0);
                // A zero-length array is put with a null pointer rather than the empty vector's
                // data.
                pl_put(list.get(), PL_CHAR, PL_FLAG_ARRAY, length ? value.data() : nullptr, length);
                const Bytes packed = pack(list.get(), form);
                // The contract's frame gives the head and tail around the raw char array. Joined
                // with the value, they must equal what the codec packs for status 0, the result
                // and the same array.
                const zvk::dev::CharArrayFrame f = zvk::dev::charArrayReplyFrame(result, length, form);
                Bytes joined(f.head, f.head + f.headSize);
                joined.insert(joined.end(), value.begin(), value.end());
                joined.insert(joined.end(), f.tail, f.tail + f.tailSize);
                EXPECT_EQ(joined, packed);
            }
        }
    }
}

// A reply given in pieces reaches the client byte for byte as the same
// output joined and put into the list, in both forms, enciphered or not,
// under the contract's and the server's faults; what the pieces lie in is
// let go once they are sent.
// A session with the development server in one wire form (native or XDR),
// enciphered or not: the parameters of the reply tests below.
class FormsAndCiphersSession : public testing::TestWithParam<std::tuple<std::uint8_t, int>> {
protected:
    void connect()
    {
        // The parameters are the system type and whether the session is enciphered.
        const auto [systemType, encryption] = GetParam();
        zvk::test::DevServerSettings settings;
        settings.server.systemType = systemType;
        settings.encryption = encryption;
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        rpc_ = std::make_unique<RpcServer>(env_->server());
        ASSERT_EQ(n_init(), S_OKAY);
        ASSERT_EQ(n_login(env_->alias().c_str(), &conn_), S_OKAY);
        ASSERT_EQ(n_getRemoteSysType(conn_, &form_), S_OKAY);
    }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<RpcServer> rpc_;
    void* conn_ = nullptr;
    std::uint16_t form_ = 0;
};

// Reuses the session fixture; the type exists so this suite has its own name.
class PiecesReply : public FormsAndCiphersSession {};

TEST_P(PiecesReply, SameBytesAsTheJoinedOutput)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    zvk::test::DevServerEnv& env = *env_;
    RpcServer& rpc = *rpc_;
    void* const conn = conn_;
    const std::uint16_t form = form_;

    struct Case {
        const char* name;
        std::vector<std::size_t> pieces; // lengths
        std::int16_t result = 0;
        std::int16_t status = 0;
        bool shortFirst = false; // another output before the pieces
    };
    // Each case lists the lengths of the pieces. Empty pieces, many one-byte pieces, a piece over
    // 3 MiB, a nonzero status, and a short before the pieces cover the edges.
    const std::vector<Case> cases = {
        {"one piece", {1 + 1080 + 42040}},
        {"read reply", {1081, 4096, 36864, 0}, 0},
        {"odd lengths", {1, 2, 3, 5, 7, 11, 13, 17}, 10003},
        {"empty pieces", {0, 0}, -1},
        {"more than a reply takes", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {"large", {3u << 20, 5}, 0},
        {"failed status", {100}, 0, -5001},
        {"after another output", {10, 20}, 0, 0, true},
    };
    // Piece buffers for the current case, each shared so the reply can keep them alive after the
    // handler returns.
    std::vector<std::shared_ptr<Bytes>> data;
    // Watches the keep handed to the reply in pieces. It must expire once the server has sent the
    // reply.
    std::weak_ptr<const void> lastKeep;
    const Case* current = nullptr;
    // Function 1 joins the pieces into one copied char array. Function 2 hands the same pieces
    // over as spans, together with a keep that holds their buffers.
    auto answer = [&](Reply& r, bool inPieces) {
        r.result = current->result;
        r.status = current->status;
        if (current->shortFirst)
            r.addShort(77);
        std::vector<std::span<const std::uint8_t>> parts;
        for (const auto& d : data)
            parts.emplace_back(*d);
        if (!inPieces) {
            Bytes joined;
            for (const auto& p : parts)
                joined.insert(joined.end(), p.begin(), p.end());
            // PL_FLAG_COPY lets the joined buffer go when the lambda returns. An empty join is put
            // with a null pointer and length 0.
            pl_put(r.outputs, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, joined.empty() ? nullptr : joined.data(),
                   static_cast<std::uint32_t>(joined.size()));
            return;
        }
        // A shared copy of the buffer pointers, so the pieces outlive the handler until the reply
        // is sent.
        auto keep = std::make_shared<std::vector<std::shared_ptr<Bytes>>>(data);
        lastKeep = keep;
        r.outputParts = parts;
        r.keep = keep;
    };
    // Both functions share one module and the same answer. They differ only in whether the output
    // goes out joined or in pieces.
    const std::int16_t module = rpc.on("x_pieces", 1, [&](const Call&, Reply& r) { answer(r, false); });
    rpc.on(module, 2, [&](const Call&, Reply& r) { answer(r, true); });

    auto trans = [&](std::int16_t function, Bytes& reply) {
        const Bytes req = request(form, module, function);
        void* out = nullptr;
        std::uint32_t n = 0;
        const std::int16_t rc = n_trans(req.data(), static_cast<std::uint32_t>(req.size()), &out, &n, conn);
        reply.clear();
        if (out) {
            reply = bytesOf(out, n);
            rm_freeMemory(out, nullptr);
        }
        return rc;
    };
    struct Fault {
        const char* name;
        std::function<void()> inject;
    };
    // Contract faults change one reply. The server's split fault divides a data frame's header,
    // testing the send path rather than the content.
    const Fault faults[] = {
        {"none", [] {}},
        {"wrong form", [&] { rpc.injectFault(CallFault::wrongForm()); }},
        {"cut", [&] { rpc.injectFault(CallFault::truncated()); }},
        {"delayed", [&] { rpc.injectFault(CallFault::delay(1)); }},
        {"frame split",
         [&] {
             env.server().injectFault({zvk::dev::FaultKind::SplitHeader, 1, zvk::ncp::FrameKind::Data});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        data.clear();
        // Seeds differ per piece (1, 32, 63 ...), so pieces in the wrong order would change the
        // bytes.
        std::uint8_t seed = 1;
        for (const std::size_t n : c.pieces) {
            auto d = std::make_shared<Bytes>(n);
            for (std::size_t i = 0; i < n; ++i)
                (*d)[i] = static_cast<std::uint8_t>(seed + i * 7);
            seed = static_cast<std::uint8_t>(seed + 31);
            data.push_back(std::move(d));
        }
        for (const Fault& f : faults) {
            SCOPED_TRACE(f.name);
            Bytes joined, pieces;
            // Injected before each call, because a fault applies to one call only and both replies
            // must be treated the same way.
            f.inject();
            ASSERT_EQ(trans(1, joined), S_OKAY);
            f.inject();
            ASSERT_EQ(trans(2, pieces), S_OKAY);
            EXPECT_EQ(pieces, joined);
            // Let go once sent (the server may still be leaving its send).
            for (int i = 0; i < 500 && !lastKeep.expired(); ++i)
                std::this_thread::sleep_for(1ms);
            // Waits up to about 500 ms for the sent reply to release its pieces.
            EXPECT_TRUE(lastKeep.expired());
        }
    }
    // This fixture has no TearDown, so the test logs out and terminates the network layer itself.
    n_logout(conn);
    n_term();
}

INSTANTIATE_TEST_SUITE_P(FormsAndCiphers, PiecesReply,
                         testing::Combine(testing::Values(kNative, kXdr), testing::Values(0, 1)), [](const auto& info) {
                             return std::string(std::get<0>(info.param) == kNative ? "Native" : "Xdr") +
                                    (std::get<1>(info.param) ? "Enciphered" : "Plain");
                         });

// A large block received and answered (first among the outputs, as a
// download's chunk is) reaches the client byte for byte as the codec packs
// the same reply, whatever follows it, in both forms, enciphered or not, and
// under faults that change or split the reply.
class BlockReply : public FormsAndCiphersSession {};

TEST_P(BlockReply, SameBytesAsTheCodecPacks)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    zvk::test::DevServerEnv& env = *env_;
    RpcServer& rpc = *rpc_;
    void* const conn = conn_;
    const std::uint16_t form = form_;

    // The outputs after the block, by case.
    const std::uint32_t number = 0x01020304;
    const double real = 2.5;
    const char text[] = "after";
    const std::uint8_t small[3] = {9, 8, 7};
    // Outputs put after the block, to show the block's framing is right whatever follows it.
    const std::vector<std::pair<const char*, Inputs>> tails = {
        {"block alone", {}},
        {"and a number", [&](PL_DATADESC* l) { pl_put(l, PL_ULONG, 0, &number, 0); }},
        {"and a string, a double and a char array",
         [&](PL_DATADESC* l) {
             pl_put(l, PL_STRING, PL_FLAG_COPY, text, 0);
             pl_put(l, PL_DOUBLE, 0, &real, 0);
             pl_put(l, PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, small, 3);
         }},
        {"and a small block", [&](PL_DATADESC* l) { pl_put(l, PL_BLOCK, PL_FLAG_COPY, small, 3); }},
    };
    // The handler answers the block it was sent, first or after a short.
    const Inputs* tail = nullptr;
    bool shortFirst = false;
    // Echoes the received block back as a taken output, optionally after a short, followed by the
    // chosen tail.
    const std::int16_t module = rpc.on("x_blocks", 1, [&](const Call& c, Reply& r) {
        const void* p = nullptr;
        int type = 0;
        std::uint32_t size = 0;
        // Reads the type and size of the first input before taking its data pointer.
        pl_peek(c.inputs, &type, nullptr, nullptr, &size);
        pl_get(c.inputs, &p);
        r.result = 41;
        if (shortFirst)
            r.addShort(77);
        // Taken by the list, as a download's chunk is.
        void* block = rm_getMem(size ? size : 1, nullptr, RM_MEM_PLAIN, nullptr, 0);
        // The block above is asked for with at least one byte, so a zero-size input still gets
        // memory; copying zero bytes is harmless.
        std::memcpy(block, p, size);
        // PL_FLAG_TAKE hands the block to the outputs list, so the handler does not free it.
        pl_put(r.outputs, PL_BLOCK, PL_FLAG_TAKE, block, size);
        if (*tail)
            (*tail)(r.outputs);
    });

    struct Fault {
        const char* name;
        std::function<void()> inject;
        std::function<Bytes(const Bytes&)> expect; // from the reply packed in the other form
        bool otherForm = false;
    };
    const Fault faults[] = {
        {"none", [] {}, {}},
        {"frame split",
         [&] {
             env.server().injectFault({zvk::dev::FaultKind::SplitHeader, 1, zvk::ncp::FrameKind::Data});
         },
         {}},
        {"cut", [&] { rpc.injectFault(CallFault::truncated()); },
         [](const Bytes& b) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2)); }},
        {"wrong form", [&] { rpc.injectFault(CallFault::wrongForm()); }, {}, true},
    };
    // Lengths just below, at and just past 65536 and 262144, and one past 1 MiB.
    const std::uint32_t lengths[] = {65535, 65536, 65537, 65543, 262144, 262147, (1u << 20) + 5};
    for (const std::uint32_t length : lengths) {
        Bytes value(length);
        for (std::uint32_t i = 0; i < length; ++i)
            value[i] = static_cast<std::uint8_t>(i * 7 + length);
        for (const auto& [tailName, tailInputs] : tails) {
            for (const bool first : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << "length " << length << ", " << tailName << (first ? "" : ", after a short"));
                tail = &tailInputs;
                shortFirst = !first;
                // Packs the reply the handler should give, in form f: status 0, result 41, the
                // optional 77, the block, then the tail.
                const auto packed = [&](std::uint16_t f) {
                    List list(pl_alloc());
                    const std::int16_t head[3] = {0, 41, 77};
                    pl_put(list.get(), PL_SHORT, 0, &head[0], 0);
                    pl_put(list.get(), PL_SHORT, 0, &head[1], 0);
                    if (!first)
                        pl_put(list.get(), PL_SHORT, 0, &head[2], 0);
                    pl_put(list.get(), PL_BLOCK, 0, value.data(), length);
                    if (tailInputs)
                        tailInputs(list.get());
                    return pack(list.get(), f);
                };
                // The request sends the same bytes the handler echoes back.
                const Bytes req =
                    request(form, module, 1, [&](PL_DATADESC* l) { pl_put(l, PL_BLOCK, 0, value.data(), length); });
                for (const Fault& fault : faults) {
                    SCOPED_TRACE(fault.name);
                    // The wrong-form fault expects the reply packed in the form chosen here from
                    // isNative, not in the session's own form.
                    const std::uint16_t replyForm =
                        fault.otherForm ? (zvk::wire::isNative(form) ? std::uint16_t{kNative} : std::uint16_t{0})
                                        : form;
                    const Bytes whole = packed(replyForm);
                    // The cut fault keeps the first half of the whole reply. For example, a
                    // 65560-byte reply is cut to 32780 bytes.
                    const Bytes expected = fault.expect ? fault.expect(whole) : whole;
                    // Injected per call, so each fault affects this one transaction only.
                    fault.inject();
                    void* out = nullptr;
                    std::uint32_t n = 0;
                    ASSERT_EQ(n_trans(req.data(), static_cast<std::uint32_t>(req.size()), &out, &n, conn), S_OKAY);
                    const Bytes reply = bytesOf(out, n);
                    rm_freeMemory(out, nullptr);
                    // Compared without printing the bytes, since a reply can exceed a megabyte;
                    // only the two sizes are shown on failure.
                    EXPECT_TRUE(reply == expected)
                        << "reply of " << reply.size() << " bytes, expected " << expected.size();
                }
            }
        }
    }
    n_logout(conn);
    n_term();
}

INSTANTIATE_TEST_SUITE_P(FormsAndCiphers, BlockReply,
                         testing::Combine(testing::Values(kNative, kXdr), testing::Values(0, 1)), [](const auto& info) {
                             return std::string(std::get<0>(info.param) == kNative ? "Native" : "Xdr") +
                                    (std::get<1>(info.param) ? "Enciphered" : "Plain");
                         });

TEST(ContractModules, NumbersAreCheckedWhenAdded)
{
    // A bare server with no network layer, enough to check module numbering directly.
    zvk::dev::DevServer server;
    RpcServer rpc(server);
    EXPECT_EQ(rpc.moduleNumber("_qvrdm"), RpcServer::kQvrdm);
    EXPECT_EQ(rpc.moduleNumber("_qvuapi"), RpcServer::kQvuapi);
    EXPECT_EQ(rpc.moduleNumber("x_none"), -1);

    const std::int16_t a = rpc.addModule("x_a");
    EXPECT_GT(a, 0);
    // Adding a name again returns its existing number rather than a new one.
    EXPECT_EQ(rpc.addModule("x_a"), a);
    // An explicit number is accepted when it is free and allowed.
    EXPECT_EQ(rpc.addModule("x_b", 0x7FFC), 0x7FFC);
    EXPECT_EQ(rpc.moduleNumber("x_b"), 0x7FFC);
    // Refused: a negative number, 0x7FFF, 0x7FFD, a built-in's number, and 0x7FFC once x_b holds
    // it.
    for (const std::int16_t bad :
         {std::int16_t{-5}, std::int16_t{0x7FFF}, std::int16_t{0x7FFD}, RpcServer::kQvrdm, std::int16_t{0x7FFC}}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(rpc.addModule("x_c", bad), std::invalid_argument);
    }
    // A known name may not be moved to another number.
    EXPECT_THROW(rpc.addModule("x_a", static_cast<std::int16_t>(a + 100)), std::invalid_argument);
    // The refused additions leave no module behind under the name x_c.
    EXPECT_EQ(rpc.moduleNumber("x_c"), -1);
}

} // namespace
