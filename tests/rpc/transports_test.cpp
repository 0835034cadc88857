// The login, ping, call and logout path of rpc_call over each transport of
// the network layer (TCP/IP, named pipes, shared memory), in both wire forms.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "devserver/contract.h"
#include "runtime/plformat.h"
#include "support/dev_server_env.h"
#include "zkncp32.h"
#include "zkrpc32.h"

namespace {

using zvk::dev::Call;
using zvk::dev::Reply;
using zvk::test::Transport;

constexpr int16_t kEchoModule = 40;

// Ping callback: every trip must report no error and get back as many bytes as it sent. It counts
// trips in the int that user points to and returns 1 for each.
int16_t countTrip(int16_t error, uint32_t, uint32_t sent, uint32_t received, void* user)
{
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sent, received);
    ++*static_cast<int*>(user);
    return 1;
}

// The parameter is the transport and the value written into the server's systemType; the test
// names call 148 "Native" and any other value "Xdr".
class OverTransport : public ::testing::TestWithParam<std::tuple<Transport, uint8_t>> {
protected:
    void SetUp() override
    {
        zvk::test::DevServerSettings settings;
        settings.transport = std::get<0>(GetParam());
        settings.server.systemType = std::get<1>(GetParam());
        // Made in SetUp because the settings depend on GetParam.
        env_ = std::make_unique<zvk::test::DevServerEnv>(settings);
        ASSERT_TRUE(env_->ok()) << env_->error();
        // Declared after env_, so it is destroyed first: it refers to env_'s server.
        rpc_ = std::make_unique<zvk::dev::RpcServer>(env_->server());
        // Echoes string and integer inputs back in their order; any other value is dropped. The
        // result is always 7.
        rpc_->on(kEchoModule, 7, [](const Call& c, Reply& r) {
            for (const auto& v : c.values)
                if (v.type == PL_STRING)
                    r.addString(v.text());
                else if (v.integer())
                    r.addInt(static_cast<int32_t>(*v.integer()));
            r.result = 7;
        });
    }

    std::unique_ptr<zvk::test::DevServerEnv> env_;
    std::unique_ptr<zvk::dev::RpcServer> rpc_;
};

TEST_P(OverTransport, LoginPingCallLogout)
{
    const char* alias = env_->alias().c_str();
    int trips = 0;
    // Three pings of 40000 bytes each, so trips must reach 3.
    ASSERT_EQ(rpc_ping(alias, 3, 40000, countTrip, &trips), S_OKAY) << "pings larger than a piece";
    EXPECT_EQ(trips, 3);

    PL_DATADESC* in = pl_alloc();
    zvk::plPrintf(in, "%s%s%hu", "user", "secret", 9u);
    RPC_DATA_ login{alias, 9, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, 0, 0};
    int16_t result = -1;
    ASSERT_EQ(rpc_call(&login, in, nullptr, &result), S_OKAY);
    EXPECT_EQ(result, 0);

    // A call whose text crosses the pieces of both transports' framing.
    const std::string text(70000, 'q');
    in = pl_alloc();
    zvk::plPrintf(in, "%d%s", 1234, text.c_str());
    PL_DATADESC* out = nullptr;
    // With a null alias, the call is addressed by session 9 alone, which the login above opened.
    RPC_DATA_ call{nullptr, 9, 0, kEchoModule, 7};
    ASSERT_EQ(rpc_call(&call, in, &out, &result), S_OKAY);
    EXPECT_EQ(result, 7);
    ASSERT_NE(out, nullptr);
    // Two values come back: the int 1234 and the 70000-character string.
    ASSERT_EQ(pl_count(out), 2);
    int32_t back = 0;
    EXPECT_EQ(pl_get(out, &back), S_OKAY);
    EXPECT_EQ(back, 1234);
    pl_free(out);

    in = pl_alloc();
    zvk::plPrintf(in, "%hu", 9u);
    RPC_DATA_ logout{nullptr, 9, RPC_FLAG_CLOSE, 0, 1};
    EXPECT_EQ(rpc_call(&logout, in, nullptr, &result), S_OKAY);
    in = pl_alloc();
    zvk::plPrintf(in, "%d", 1);
    RPC_DATA_ gone{nullptr, 9, 0, kEchoModule, 7};
    // After the logout, session 9 is gone, so the same call gets S_NOLOGIN.
    EXPECT_EQ(rpc_call(&gone, in, nullptr, &result), S_NOLOGIN);
}

// Three transports times two system types give six instances, each named by transport and wire
// form, for example "PipesXdr".
INSTANTIATE_TEST_SUITE_P(Transports, OverTransport,
                         ::testing::Combine(::testing::Values(Transport::Tcp, Transport::Pipes, Transport::Local),
                                            ::testing::Values(uint8_t{148}, uint8_t{1})),
                         [](const auto& info) {
                             const Transport t = std::get<0>(info.param);
                             return std::string(t == Transport::Tcp     ? "Tcp"
                                                : t == Transport::Pipes ? "Pipes"
                                                                        : "Local") +
                                    (std::get<1>(info.param) == 148 ? "Native" : "Xdr");
                         });

} // namespace
