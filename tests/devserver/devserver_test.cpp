// The development server as a protocol peer: handshake bytes, echo with and
// without encryption, several connections, logout, the strict reading that
// bad clients meet, and each injected fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/devserver.h"
#include "netlayer/frame.h"
#include "platform/socket.h"
#include "platform/tcp_stream.h"
#include "support/dev_server_env.h"
#include "support/program.h"
#include "zkenc32.h"
#include "zkrm32.h"
#include "zkrpc32.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using zvk::dev::DevServer;
using zvk::dev::Fault;
using zvk::dev::FaultKind;
using zvk::dev::ServerOptions;
using zvk::ncp::FrameKind;

constexpr int kWaitMs = 5000; // upper bound on any wait for the server

// Deterministic test bytes: byte i is (i * 13 + seed) mod 256, so seed 1 gives 1, 14, 27, 40 and
// so on. Different seeds give different bodies of the same length, so an echo cannot match a body
// from another client or another round by chance.
Bytes pattern(std::size_t n, std::uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return b;
}

// Builds a frame header with a big-endian length. The kind is cast without any check, so tests can
// also build kinds the server does not know, such as 7. The tests treat the header as 12 bytes,
// with the kind in byte 8 (see the fault checks below).
Bytes header(std::uint32_t length, std::uint8_t kind)
{
    Bytes h(zvk::ncp::kFrameHeaderSize);
    zvk::ncp::encodeFrameHeader(h.data(), length, static_cast<FrameKind>(kind), zvk::ncp::LengthOrder::Big);
    return h;
}

// One frame as read back from the server. The body is still enciphered when the session has a
// cipher.
struct Frame {
    std::uint8_t kind = 0;
    Bytes body;
};

// A client written against raw sockets and the wire codec only.
struct RawClient {
    // The connection to the server. If the connect in the constructor fails, later sends and reads
    // on it fail, and each helper reports that as false or nullopt.
    zvk::platform::TcpSocket sock;
    // These stay null until a handshake at a nonzero level completes. Only seal and unseal call
    // them, and only after checking `cipher`.
    NETENC_CRYPT_FN encrypt = nullptr, decrypt = nullptr;
    // Client cipher session state from netenc_sess_initcli_finish. A non-null value is what
    // switches seal and unseal from pass-through to real enciphering.
    void* cipher = nullptr;
    std::uint16_t cipherLength = 0;

    explicit RawClient(std::uint16_t port) : sock(zvk::platform::tcpConnect("127.0.0.1", port)) {}
    // The cipher session is ended only if a handshake set one up; a plain client has nothing to
    // release.
    ~RawClient()
    {
        if (cipher)
            netenc_sess_termcli(cipher, cipherLength);
    }

    bool sendRaw(const Bytes& bytes) { return sock.sendAll(bytes.data(), bytes.size()); }
    // The header's length is the size of the body as given, so for an enciphered session the
    // caller passes the already sealed bytes.
    bool sendFrame(std::uint8_t kind, const Bytes& body)
    {
        Bytes out = header(static_cast<std::uint32_t>(body.size()), kind);
        out.insert(out.end(), body.begin(), body.end());
        return sendRaw(out);
    }
    // Every byte up to the end of the stream, bounded by kWaitMs per read.
    Bytes readToEnd()
    {
        // Stops at end of stream (recvSome returns 0), at a read error, or when no byte arrives
        // for kWaitMs. On a stream the server keeps open it therefore returns only after that
        // timeout.
        Bytes all;
        std::uint8_t buf[4096];
        while (sock.waitReadable(kWaitMs) == 1) {
            const auto n = sock.recvSome(buf, sizeof buf);
            if (n <= 0)
                break;
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }
    std::optional<Frame> readFrame()
    {
        std::uint8_t h[zvk::ncp::kFrameHeaderSize];
        // Fails on timeout or a short header, so a server that closes mid-header gives nullopt
        // rather than a partial frame.
        if (sock.waitReadable(kWaitMs) != 1 || !sock.recvAll(h, sizeof h))
            return std::nullopt;
        const auto fh = zvk::ncp::decodeFrameHeader(h, zvk::ncp::LengthOrder::Big);
        // Rejects headers the codec refuses, and any length above 1 << 24 (16 MiB), so a corrupt
        // length cannot force a huge allocation.
        if (!fh || fh->length > (1u << 24))
            return std::nullopt;
        Frame f{fh->kind, Bytes(fh->length)};
        // A zero-length body needs no read; the frame is returned with an empty body.
        if (fh->length && !sock.recvAll(f.body.data(), f.body.size()))
            return std::nullopt;
        return f;
    }
    // True when the server ends the stream (no more bytes) within kWaitMs.
    bool closedByServer()
    {
        std::uint8_t b;
        // True only for a clean end of stream. Data arriving instead (recvSome returns 1), a read
        // error, or a timeout all give false.
        return sock.waitReadable(kWaitMs) == 1 && sock.recvSome(&b, 1) == 0;
    }

    // The handshake at `level`; returns the server's decoded reply.
    std::optional<zvk::ncp::Handshake> handshake(std::uint8_t level = 0, std::uint8_t systemType = 148)
    {
        // A level-0 handshake sends no block. A nonzero level asks netenc for a client
        // key-exchange block, copies it into hs.block and frees the library's buffer with
        // rm_freeMemory.
        zvk::ncp::Handshake hs;
        hs.level = level;
        hs.systemType = systemType;
        if (level) {
            void* block = nullptr;
            std::uint16_t n = 0;
            if (netenc_sess_initcli(level, &block, &n) != 0)
                return std::nullopt;
            hs.block.assign(static_cast<std::uint8_t*>(block), static_cast<std::uint8_t*>(block) + n);
            rm_freeMemory(block, nullptr);
        }
        // Kind 1 is the handshake frame; the reply must also be kind 1 or the handshake counts as
        // failed.
        if (!sendFrame(1, zvk::ncp::encodeHandshake(hs)))
            return std::nullopt;
        const auto f = readFrame();
        if (!f || f->kind != 1)
            return std::nullopt;
        auto reply = zvk::ncp::decodeHandshake(f->body);
        // The cipher is finished with the level and block the server chose, not the level the
        // client asked for. This is skipped when the client asked for level 0 or the reply did not
        // decode.
        if (reply && level &&
            netenc_sess_initcli_finish(reply->level, &encrypt, &decrypt, &cipher, &cipherLength, reply->block.data(),
                                       static_cast<std::uint16_t>(reply->block.size())) != 0)
            return std::nullopt;
        return reply;
    }
    Bytes seal(const Bytes& plain)
    {
        // Without a cipher the body goes out unchanged. With one, the wire bytes are the plaintext
        // plus NETENC_TAG_SIZE, as the echo test checks.
        if (!cipher)
            return plain;
        void* out = nullptr;
        std::uint32_t n = 0;
        // A failed encrypt is reported as a test failure, but the bytes still go out, so the test
        // keeps running to its own checks.
        EXPECT_EQ(encrypt(plain.data(), static_cast<std::uint32_t>(plain.size()), &out, &n, cipher, cipherLength), 0);
        Bytes b(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
        rm_freeMemory(out, nullptr);
        return b;
    }
    std::optional<Bytes> unseal(const Bytes& wire)
    {
        // Gives nullopt when decryption fails, for example for a tampered or replayed body.
        if (!cipher)
            return wire;
        void* out = nullptr;
        std::uint32_t n = 0;
        if (decrypt(wire.data(), static_cast<std::uint32_t>(wire.size()), &out, &n, cipher, cipherLength) != 0)
            return std::nullopt;
        return Bytes(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
    }
    // One request and its reply body (deciphered); nullopt on any failure.
    std::optional<Bytes> exchange(const Bytes& body)
    {
        // Kind 0 is a data frame. The request is sealed first, and the reply must also be kind 0
        // before it is unsealed.
        if (!sendFrame(0, seal(body)))
            return std::nullopt;
        const auto f = readFrame();
        if (!f || f->kind != 0)
            return std::nullopt;
        return unseal(f->body);
    }
};

// A DevServer that is already listening. The checks are EXPECTs because a constructor cannot use
// ASSERT, so a failed start shows up as a test failure with the error text.
struct Started {
    DevServer server;
    explicit Started(ServerOptions o = {}) : server(std::move(o))
    {
        std::string error;
        EXPECT_TRUE(server.start(&error)) << error;
        EXPECT_NE(server.port(), 0);
    }
};

std::string lastEndReason(const DevServer& s)
{
    if (!s.waitForEnds(1, std::chrono::milliseconds(kWaitMs)))
        return "<none>";
    return s.ended().back().reason;
}

// Room in the descriptor table for `clients` connections, both ends of
// each in this process, and what the test runner holds; false when the
// hard limit is too low to make it.
bool roomForConnections(std::size_t clients)
{
    // Both ends of each connection live in this process, so each client costs two descriptors,
    // plus 64 for the runner. For 100 clients that is 264.
    const rlim_t wanted = static_cast<rlim_t>(clients * 2 + 64);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Only a finite soft limit below the need is raised. A finite hard limit below the need cannot
    // be exceeded without privilege, so the caller skips the test instead.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            return false;
        limit.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
    }
    return true;
}

// `clients` peers connect to `port` at once, each from a thread of its
// own; each does the handshake and one exchange, and all of them hold
// their connection until every one is served. Returns how many were
// served (the others were closed by the server or failed).
int connectAtOnce(std::uint16_t port, int clients)
{
    // `connected` reaches zero once every client has finished its exchange, whether it succeeded
    // or not. `release` is opened once by the main thread after that.
    std::latch connected(clients), release(1);
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            RawClient c(port);
            const Bytes body = pattern(16, static_cast<std::uint8_t>(i));
            Bytes ping = body;
            // Zeroing the first four bytes makes the body a ping packet. This lets the same helper
            // count successes against the in-process echo server and against the program's RPC
            // contract.
            std::fill_n(ping.begin(), 4, 0); // echoed by a plain server and by the program's contract
            if (c.handshake() && c.exchange(ping) == ping)
                ++served;
            connected.count_down();
            // Holding every connection open until all clients are done means they all count
            // against the server's connection bound at the same time.
            release.wait(); // the connection stays open while the others come
        });
    // The main thread blocks until every client has tried, then lets them all close together.
    connected.wait();
    release.count_down();
    for (std::thread& t : threads)
        t.join();
    return served.load();
}

TEST(DevServer, HandshakeReplyBytes)
{
    // An unencrypted client against the default server: the whole reply frame.
    Started st;
    RawClient c(st.server.port());
    // A default Handshake is level 0 with no block, so the reply carries no block either.
    ASSERT_TRUE(c.sendFrame(1, zvk::ncp::encodeHandshake(zvk::ncp::Handshake{})));
    // 44 bytes in all: the 12-byte header followed by the 32-byte body that its length field
    // (0x20) announces.
    const Bytes expected = {
        0x23, 0x8C, 0x29, 0xB6, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, // header, length 32 big-endian
        0x01, 0x00, 0x03, 0x00,                                                 // version
        'O',  'r',  'v',  'i',  'k',  ' ',  'D',  'a',  't',  'a',  'b',  'a',
        's',  'e',  ' ',  'S',  'e',  'r',  'v',  'e',  'r',  0x00, 0x00, 0x00, // product, 24 bytes
        0x00, 0x00, 148,  0x00};                                                // no block, type 148, level 0
    Bytes got(expected.size());
    ASSERT_EQ(c.sock.waitReadable(kWaitMs), 1);
    // Reads exactly the expected count, so any byte the server sends after the reply is not part
    // of this check.
    ASSERT_TRUE(c.sock.recvAll(got.data(), got.size()));
    EXPECT_EQ(got, expected);
}

TEST(DevServer, HandshakeAgreesLevelAndSystemType)
{
    // `wantLevel` is what the server must reply with. When `refuse` is set it is 0 even though the
    // client asked for 7. `wantBlock` is nonzero only when encryption is agreed.
    struct Case {
        const char* name;
        std::uint8_t systemType;
        bool refuse;
        std::uint8_t clientLevel;
        std::uint8_t wantLevel;
        std::size_t wantBlock;
        const char* product = "Orvik Database Server";
    };
    // The level cases mix both system types, and level 255 checks the top of the byte's range.
    // "another product" checks that the reply carries the configured product name.
    const Case cases[] = {
        {"native, no encryption", 148, false, 0, 0, 0},   {"XDR, no encryption", 1, false, 0, 0, 0},
        {"level 1", 148, false, 1, 1, NETENC_BLOCK_SIZE}, {"level 255", 1, false, 255, 255, NETENC_BLOCK_SIZE},
        {"server refuses", 148, true, 7, 0, 0},           {"another product", 148, false, 0, 0, 0, "Some Other Server"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServerOptions o;
        o.systemType = k.systemType;
        o.refuseEncryption = k.refuse;
        o.product = k.product;
        // Each case gets its own server, because the options are fixed when the server is started.
        Started st(o);
        RawClient c(st.server.port());
        const auto reply = c.handshake(k.clientLevel);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->version, zvk::ncp::kHandshakeVersion);
        EXPECT_EQ(reply->product, k.product);
        EXPECT_EQ(reply->systemType, k.systemType);
        EXPECT_EQ(reply->level, k.wantLevel);
        ASSERT_EQ(reply->block.size(), k.wantBlock);
        if (k.wantBlock) {
            // The first byte of an agreed key-exchange block is the format marker.
            EXPECT_EQ(reply->block[0], NETENC_BLOCK_FORMAT);
        }
        // The session works at the agreed level.
        EXPECT_EQ(c.exchange(pattern(50)), pattern(50));
    }
}

TEST(DevServer, EchoesBodiesAndRecordsThem)
{
    // Every body is checked both plain and enciphered.
    for (std::uint8_t level : {0, 1}) {
        SCOPED_TRACE(int(level));
        Started st;
        RawClient c(st.server.port());
        ASSERT_TRUE(c.handshake(level));
        // The bodies are empty, one byte, 1000 bytes, and 200000 bytes. The last is far larger
        // than one 4096-byte read, so it arrives in many pieces.
        const std::vector<Bytes> bodies = {{}, {0x42}, pattern(1000), pattern(200000, 7)};
        for (const Bytes& b : bodies) {
            EXPECT_EQ(c.exchange(b), b) << b.size();
        }
        // The handshake counts as a received frame, so 4 bodies mean 5 records.
        ASSERT_TRUE(st.server.waitForFrames(1 + bodies.size(), std::chrono::milliseconds(kWaitMs)));
        const auto rec = st.server.received();
        ASSERT_EQ(rec.size(), 1 + bodies.size());
        EXPECT_EQ(rec[0].kind, 1);
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(rec[i + 1].kind, 0);
            EXPECT_EQ(rec[i + 1].body, bodies[i]);
            // At level 1 the wire form is the body plus the tag, for example 1000 +
            // NETENC_TAG_SIZE. At level 0 the wire form and the body have the same size.
            EXPECT_EQ(rec[i + 1].wire.size(), bodies[i].size() + (level ? NETENC_TAG_SIZE : 0));
        }
        if (level) {
            // rec[3] is the 1000-byte body. An empty or one-byte body would say little about
            // whether enciphering took place.
            EXPECT_NE(rec[3].wire, rec[3].body); // enciphered on the wire
        }
    }
}

TEST(DevServer, ServesSeveralConnectionsAtOnce)
{
    Started st;
    // The handler appends the low byte of the connection id, so each reply shows which connection
    // served it.
    st.server.setHandler([](zvk::dev::ConnectionContext& ctx, std::span<const std::uint8_t> body) {
        Bytes reply(body.begin(), body.end());
        reply.push_back(static_cast<std::uint8_t>(ctx.id));
        return reply;
    });
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(st.server.port()));
        // Odd-numbered clients handshake at level 1, so plain and enciphered sessions are served
        // side by side.
        ASSERT_TRUE(clients.back()->handshake(i % 2 ? 1 : 0));
    }
    std::vector<std::uint8_t> ids;
    for (int round = 0; round < 2; ++round) {
        // Requests go in the reverse of connect order, so a server that answered in accept order
        // would fail the checks.
        for (int i = kClients - 1; i >= 0; --i) {
            const Bytes body = pattern(100 + i, static_cast<std::uint8_t>(i));
            const auto reply = clients[i]->exchange(body);
            ASSERT_TRUE(reply);
            ASSERT_EQ(reply->size(), body.size() + 1);
            EXPECT_TRUE(std::equal(body.begin(), body.end(), reply->begin()));
            if (round == 0)
                ids.push_back(reply->back());
            else
                EXPECT_EQ(reply->back(), ids[kClients - 1 - i]); // same connection, same id
        }
    }
    // After sorting, std::unique leaves the end unchanged only if all five ids are distinct.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    // All five sessions are still open after both rounds.
    EXPECT_EQ(st.server.openConnections(), std::size_t(kClients));
}

TEST(DevServer, LogoutFrameEndsTheConnection)
{
    Started st;
    RawClient c(st.server.port());
    // A level-1 session with one exchange behind it, so logout is tested on a live enciphered
    // session.
    ASSERT_TRUE(c.handshake(1));
    ASSERT_TRUE(c.exchange(pattern(10)));
    // Kind 2 with an empty body is the logout frame.
    ASSERT_TRUE(c.sendFrame(2, {}));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(lastEndReason(st.server), "logout");
    // The logout frame itself is recorded before the connection ends.
    EXPECT_EQ(st.server.received().back().kind, 2);
}

TEST(DevServer, BadClientsAreCutOff)
{
    using Script = std::function<void(RawClient&)>;
    // The encoded default (level 0) handshake body, which the cases below trim or alter one byte
    // at a time.
    const Bytes goodHandshake = zvk::ncp::encodeHandshake(zvk::ncp::Handshake{});
    struct Case {
        const char* name;
        Script script;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"bad magic",
         [](RawClient& c) {
             // Changing one magic byte is enough for the server to reject the header.
             Bytes h = header(0, 1);
             h[3] = 0;
             c.sendRaw(h);
         },
         "bad magic"},
        {"length above the limit", [](RawClient& c) { c.sendRaw(header(4097, 1)); }, "body too long"},
        {"header cut short",
         [](RawClient& c) {
             Bytes h = header(0, 1);
             // Seven header bytes and then a shutdown of the write side, so the server sees end of
             // stream inside the header.
             h.resize(7);
             c.sendRaw(h);
             c.sock.shutdown();
         },
         "truncated header"},
        {"body shorter than its length",
         [](RawClient& c) {
             // The header announces 100 body bytes, but only 40 zero bytes follow before the
             // shutdown.
             Bytes h = header(100, 1);
             h.resize(h.size() + 40);
             c.sendRaw(h);
             c.sock.shutdown();
         },
         "truncated body"},
        {"data before the handshake", [](RawClient& c) { c.sendFrame(0, pattern(4)); }, "data before handshake"},
        {"second handshake",
         [&](RawClient& c) {
             // The first handshake succeeds; only the repeat is refused.
             c.handshake();
             c.sendFrame(1, goodHandshake);
         },
         "second handshake"},
        {"handshake under 32 bytes",
         [&](RawClient& c) { c.sendFrame(1, Bytes(goodHandshake.begin(), goodHandshake.end() - 1)); }, "bad handshake"},
        {"block length beyond the body",
         [&](RawClient& c) {
             Bytes b = goodHandshake;
             // Byte 28 lies in the field the reply layout above marks as the block length. Setting
             // it nonzero while only one extra byte follows makes the claimed block run past the
             // body.
             b[28] = 5;
             b.push_back(0);
             c.sendFrame(1, b);
         },
         "bad handshake"},
        {"wrong version",
         [&](RawClient& c) {
             Bytes b = goodHandshake;
             // Byte 0 is in the version field.
             b[0] = 2;
             c.sendFrame(1, b);
         },
         "bad handshake version"},
        {"wrong product",
         [&](RawClient& c) {
             Bytes b = goodHandshake;
             // Byte 4 is the first byte of the product name.
             b[4] = 'X';
             c.sendFrame(1, b);
         },
         "bad product name"},
        {"level without a valid block",
         [](RawClient& c) {
             zvk::ncp::Handshake hs;
             hs.level = 1;
             // The format byte is correct, but the block is far shorter than a real key-exchange
             // block, so the server must refuse it.
             hs.block = {NETENC_BLOCK_FORMAT, 1, 2, 3};
             c.sendFrame(1, zvk::ncp::encodeHandshake(hs));
         },
         "bad key-exchange block"},
        {"tampered enciphered body",
         [](RawClient& c) {
             c.handshake(1);
             Bytes b = c.seal(pattern(20));
             // Flipping one bit of an enciphered body must make decryption fail rather than yield
             // altered plaintext.
             b[3] ^= 1;
             c.sendFrame(0, b);
         },
         "decrypt failed"},
        {"replayed enciphered body",
         [](RawClient& c) {
             c.handshake(1);
             Bytes b = c.seal(pattern(20));
             c.sendFrame(0, b);
             // Reading the first reply makes sure the first copy was accepted. The identical
             // second copy must then be rejected, so decryption depends on per-message state and
             // not only on the key.
             c.readFrame();
             c.sendFrame(0, b);
         },
         "decrypt failed"},
        {"unknown frame kind",
         [](RawClient& c) {
             c.handshake();
             // Kind 7 is none of handshake (1), data (0) or logout (2).
             c.sendFrame(7, {});
         },
         "unknown frame kind"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServerOptions o;
        // This bound applies to every case. It is what the length case relies on.
        o.maxBody = 4096;
        Started st(o);
        RawClient c(st.server.port());
        k.script(c);
        // Every bad client must see the server close the stream and must leave the listed reason.
        EXPECT_TRUE(c.closedByServer());
        EXPECT_EQ(lastEndReason(st.server), k.reason);
    }
}

// A data frame refused before it is read (sent before the handshake, or
// not deciphered) is kept with its wire bytes and no body; one deciphered is
// kept with both; one sent plain has the wire bytes as its body.
TEST(DevServer, RecordsKeepWireAndBodyOfEachDataFrame)
{
    struct Case {
        const char* name;
        // Returns the wire bytes of the last frame sent. `refused` cases expect the server to
        // close, and an empty `body` is what a refused frame is kept with.
        std::function<Bytes(RawClient&)> script; // the wire bytes of the last frame sent
        bool refused;
        Bytes body;
    };
    const Case cases[] = {
        {"before the handshake",
         [](RawClient& c) {
             const Bytes b = pattern(4);
             c.sendFrame(0, b);
             return b;
         },
         true,
         {}},
        {"not deciphered",
         [](RawClient& c) {
             c.handshake(1);
             Bytes b = c.seal(pattern(20));
             b[3] ^= 1;
             c.sendFrame(0, b);
             return b;
         },
         true,
         {}},
        {"deciphered",
         [](RawClient& c) {
             c.handshake(1);
             const Bytes b = c.seal(pattern(20));
             c.sendFrame(0, b);
             // Reading the reply makes sure the data frame has been recorded before the test looks
             // at the records.
             c.readFrame();
             return b;
         },
         false, pattern(20)},
        {"plain",
         [](RawClient& c) {
             c.handshake();
             const Bytes b = pattern(30);
             c.sendFrame(0, b);
             c.readFrame();
             return b;
         },
         false, pattern(30)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Started st;
        RawClient c(st.server.port());
        const Bytes wire = k.script(c);
        if (k.refused) {
            EXPECT_TRUE(c.closedByServer());
        }
        // One recorded frame is already satisfied by the handshake. It is the reply read, or the
        // close in the script, that makes sure the data frame is the last record here.
        ASSERT_TRUE(st.server.waitForFrames(1, std::chrono::milliseconds(kWaitMs)));
        const auto frames = st.server.received();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().kind, 0);
        EXPECT_EQ(frames.back().wire, wire);
        EXPECT_EQ(frames.back().body, k.body);
    }
}

// Handshake at `level`, one fault on the next data reply, one request: the
// bytes that come back up to the end of the stream or the first whole frame.
TEST(DevServer, InjectedFaultsShapeTheReply)
{
    const Bytes body = pattern(40);
    for (std::uint8_t level : {0, 1}) {
        // The reply's wire length: 40 at level 0, or 40 + NETENC_TAG_SIZE at level 1.
        const std::uint32_t wireLength = static_cast<std::uint32_t>(body.size() + (level ? NETENC_TAG_SIZE : 0));
        struct Case {
            FaultKind kind;
            std::size_t wantBytes; // bytes before the server closes or stops sending
            bool closes;
        };
        const Case cases[] = {
            {FaultKind::WrongMagic, 12 + wireLength, false},
            {FaultKind::WrongKind, 12 + wireLength, false},
            {FaultKind::ShortBody, 12 + wireLength, true},
            {FaultKind::CloseMidFrame, 12 + wireLength / 2, true},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << "level " << int(level) << " fault " << int(k.kind));
            Started st;
            RawClient c(st.server.port());
            ASSERT_TRUE(c.handshake(level));
            // One fault, on the next data reply only; the handshake has already been answered.
            st.server.injectFault({k.kind, 0, FrameKind::Data});
            ASSERT_TRUE(c.sendFrame(0, c.seal(body)));
            Bytes got;
            if (k.closes) {
                got = c.readToEnd();
                // Fault endings are recorded with a reason that starts with "fault: ".
                EXPECT_EQ(lastEndReason(st.server).rfind("fault: ", 0), 0u);
            } else {
                // Non-closing faults are read by exact count. readFrame would refuse a bad magic,
                // and readToEnd would wait out the timeout on a stream that stays open.
                got.resize(k.wantBytes);
                ASSERT_TRUE(c.sock.recvAll(got.data(), got.size()));
            }
            ASSERT_EQ(got.size(), k.wantBytes);
            // The first 12 bytes are the header, compared below with what the fault should have
            // made of it.
            const Bytes h(got.begin(), got.begin() + 12);
            Bytes want = header(wireLength, 0);
            switch (k.kind) {
            case FaultKind::WrongMagic:
                // WrongMagic flips every bit of byte 0; the rest of the header is unchanged.
                want[0] ^= 0xFF;
                break;
            case FaultKind::WrongKind:
                // WrongKind puts kind 1 (handshake) where the data kind should be.
                want[8] = 1;
                break;
            case FaultKind::ShortBody:
                // ShortBody's header claims 100 bytes more than the body that is sent.
                want = header(wireLength + 100, 0);
                break;
            default:
                // CloseMidFrame leaves the header intact; only the body is cut.
                break;
            }
            EXPECT_EQ(h, want);
            if (!k.closes && level == 1) {
                // The body itself is sound: it deciphers.
                EXPECT_EQ(c.unseal(Bytes(got.begin() + 12, got.end())), body);
            }
        }
    }
}

TEST(DevServer, FaultsOnTheHandshakeReply)
{
    struct Case {
        FaultKind kind;
        std::size_t wantBytes;
    };
    // The handshake reply body is 32 bytes. CloseMidFrame gives the header plus 16 bytes.
    // ShortBody gives all 44 bytes and then closes, since its header claims more.
    const Case cases[] = {{FaultKind::CloseMidFrame, 12 + 16}, {FaultKind::ShortBody, 12 + 32}};
    for (const Case& k : cases) {
        Started st;
        // The fault is set before the client connects, so it applies to the handshake reply.
        st.server.injectFault({k.kind, 0, FrameKind::Handshake});
        RawClient c(st.server.port());
        ASSERT_TRUE(c.sendFrame(1, zvk::ncp::encodeHandshake(zvk::ncp::Handshake{})));
        EXPECT_EQ(c.readToEnd().size(), k.wantBytes);
    }
    // A fault kept for data frames leaves the handshake alone.
    Started st;
    // A fault for data frames that lasts for every frame still does not touch the handshake reply.
    st.server.injectFault({FaultKind::WrongMagic, 0, FrameKind::Data}, zvk::dev::kEveryFrame);
    RawClient c(st.server.port());
    EXPECT_TRUE(c.handshake());
}

TEST(DevServer, FaultCountsAndClearing)
{
    Started st;
    RawClient c(st.server.port());
    ASSERT_TRUE(c.handshake());
    // A count of 2 applies the fault to the next two data replies only.
    st.server.injectFault({FaultKind::WrongKind, 0, FrameKind::Data}, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.sendFrame(0, pattern(3)));
        const auto f = c.readFrame();
        ASSERT_TRUE(f);
        // readFrame accepts these because the magic is intact; only the kind shows the fault.
        EXPECT_EQ(f->kind, 1);
    }
    // After two faulted replies the count is used up, and the echo is normal again.
    EXPECT_EQ(c.exchange(pattern(3)), pattern(3));
    // No frame kind means the fault applies to a reply of any kind, and kEveryFrame keeps it until
    // clearFaults.
    st.server.injectFault({FaultKind::WrongKind, 0, std::nullopt}, zvk::dev::kEveryFrame);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.sendFrame(0, pattern(3)));
        EXPECT_EQ(c.readFrame()->kind, 1);
    }
    st.server.clearFaults();
    // Clearing removes the lasting fault, so the next exchange is a normal echo.
    EXPECT_EQ(c.exchange(pattern(3)), pattern(3));
}

TEST(DevServer, DelayAndSplitHeaderHoldBackBytes)
{
    Started st;
    RawClient c(st.server.port());
    ASSERT_TRUE(c.handshake());

    // The reply to the next data frame is held back by the delay.
    st.server.injectFault({FaultKind::Delay, 400, FrameKind::Data});
    ASSERT_TRUE(c.sendFrame(0, pattern(5)));
    // Nothing within 100 ms is well short of the 400 ms delay, so this passes even on a slow host.
    EXPECT_EQ(c.sock.waitReadable(100), 0); // nothing yet: the delay is a minimum
    // The reply still arrives whole once the delay has passed.
    EXPECT_EQ(c.readFrame()->body, pattern(5));

    // SplitHeader sends the header in two writes with a pause between them.
    st.server.injectFault({FaultKind::SplitHeader, 400, FrameKind::Data});
    ASSERT_TRUE(c.sendFrame(0, pattern(5)));
    std::uint8_t buf[64];
    ASSERT_EQ(c.sock.waitReadable(kWaitMs), 1);
    // The first read gets 6 of the 12 header bytes. The pause keeps the rest out of this read.
    EXPECT_EQ(c.sock.recvSome(buf, sizeof buf), 6); // the first part of the header alone
    EXPECT_EQ(c.sock.waitReadable(100), 0);
    // The remaining 6 header bytes and the 5 body bytes, 11 in all.
    ASSERT_TRUE(c.sock.recvAll(buf + 6, 12 - 6 + 5));
    EXPECT_EQ(Bytes(buf, buf + 12), header(5, 0));
    EXPECT_EQ(Bytes(buf + 12, buf + 17), pattern(5));
}

TEST(DevServer, HandlerContextPersistsAndCanEndTheConnection)
{
    Started st;
    // ctx.user is a std::any kept for each connection across handler calls. It is set to int 0 on
    // the first call, and any_cast<int&> then refers to that stored int.
    st.server.setHandler([](zvk::dev::ConnectionContext& ctx, std::span<const std::uint8_t> body) -> Bytes {
        if (!ctx.user.has_value())
            ctx.user = 0;
        int& calls = std::any_cast<int&>(ctx.user);
        ++calls;
        // A handler that throws ends the connection with "handler failed", and no reply is sent.
        if (!body.empty() && body[0] == 'T')
            throw std::runtime_error("refused");
        // With closeAfterReply the reply is still sent and the connection is closed after it.
        if (!body.empty() && body[0] == 'Q')
            ctx.closeAfterReply = true;
        // The reply reports the call count, the server's system type, the client's system type and
        // the agreed level.
        return {static_cast<std::uint8_t>(calls), ctx.systemType, ctx.clientSystemType, ctx.level};
    });
    {
        RawClient c(st.server.port());
        // Level 1 with client system type 3, so the reply shows 3 apart from the server's 148.
        ASSERT_TRUE(c.handshake(1, 3));
        EXPECT_EQ(c.exchange({'a'}), (Bytes{1, 148, 3, 1}));
        EXPECT_EQ(c.exchange({'b'}), (Bytes{2, 148, 3, 1}));
        EXPECT_EQ(c.exchange({'Q'}), (Bytes{3, 148, 3, 1}));
        EXPECT_TRUE(c.closedByServer());
        EXPECT_EQ(lastEndReason(st.server), "closed by handler");
    }
    // Clearing the records makes lastEndReason wait for this connection's end rather than return
    // the earlier "closed by handler" at once.
    st.server.clearRecords();
    RawClient c(st.server.port());
    ASSERT_TRUE(c.handshake());
    // The count restarts at 1 on a new connection. The client type is the default 148 and the
    // level is 0.
    EXPECT_EQ(c.exchange({'a'}), (Bytes{1, 148, 148, 0})); // a new connection, a new slot
    ASSERT_TRUE(c.sendFrame(0, {'T'}));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(lastEndReason(st.server), "handler failed");
}

TEST(DevServer, StopEndsOpenConnectionsAndExtraPeersAreRefused)
{
    ServerOptions o;
    // A bound of one, so the second peer is over it.
    o.maxConnections = 1;
    Started st(o);
    RawClient first(st.server.port());
    ASSERT_TRUE(first.handshake());
    // The TCP connect succeeds, but the server then ends the connection as soon as it is over the
    // bound.
    RawClient second(st.server.port());
    EXPECT_TRUE(second.closedByServer());
    EXPECT_EQ(lastEndReason(st.server), "too many connections");
    // Clearing makes ended() after stop hold only what stop caused.
    st.server.clearRecords();
    st.server.stop();
    EXPECT_TRUE(first.closedByServer());
    // Only the first connection was open, so stop records exactly one end.
    ASSERT_EQ(st.server.ended().size(), 1u);
    EXPECT_EQ(st.server.ended()[0].reason, "server stopped");
    // After stop the listener is gone and new connects are refused.
    EXPECT_FALSE(zvk::platform::tcpConnect("127.0.0.1", st.server.port()).valid());
}

// A test may open a hundred sessions side by side: the server's default
// bound serves them all, none is turned away.
TEST(DevServer, AHundredClientsAtOnceAreAllServed)
{
    constexpr int kClients = 100;
    if (!roomForConnections(kClients))
        GTEST_SKIP() << "the descriptor limit is too low for " << kClients << " connections";
    // A default bound of at least 1024 leaves 100 clients well inside it.
    EXPECT_GE(ServerOptions{}.maxConnections, 1024u);
    Started st;
    EXPECT_EQ(connectAtOnce(st.server.port(), kClients), kClients);
    // Exactly 100 accepts: no client needed a retry and none came twice.
    EXPECT_EQ(st.server.acceptedCount(), std::uint64_t(kClients));
    const auto ended = st.server.ended();
    // None of the 100 ends was caused by the connection bound.
    EXPECT_EQ(std::count_if(ended.begin(), ended.end(),
                            [](const zvk::dev::ConnectionEnd& e) { return e.reason == "too many connections"; }),
              0);
}

// The TCP streams make their calls through the POSIX socket table, never
// through a test's replacement of the network layer's table: a server and
// its peers keep working while a test makes the socket service missing.
TEST(TcpStream, IgnoresTheReplaceableSocketTable)
{
    // The test uses only EXPECTs, so the restore at the end always runs.
    zvk::platform::setSocketApiMissingForTest(true);
    Started st;
    RawClient c(st.server.port());
    EXPECT_TRUE(c.handshake());
    EXPECT_EQ(c.exchange(pattern(40)), pattern(40));
    zvk::platform::setSocketApiMissingForTest(false);
}

TEST(TcpStream, ListenFailuresSayWhy)
{
    // Port 0 lets the system pick a free port, which the first case then tries to take again.
    zvk::platform::TcpListener taken;
    std::string error;
    ASSERT_TRUE(taken.listen("127.0.0.1", 0, &error)) << error;
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string reason;
    };
    // A second listen on a port in use fails with the system's reason. An empty host fails at
    // resolution.
    for (const Case& c : {Case{"127.0.0.1", taken.port(), "listen: Address already in use"},
                          Case{"", 0, "cannot resolve the listening address"}}) {
        SCOPED_TRACE(c.host);
        zvk::platform::TcpListener l;
        error.clear();
        EXPECT_FALSE(l.listen(c.host, c.port, &error));
        // Only the message's prefix is fixed; anything after it may vary.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
        // A failed listen leaves port 0, and accept on it gives an invalid socket.
        EXPECT_EQ(l.port(), 0);
        EXPECT_FALSE(l.accept(0).valid());
    }
    // The port in use still serves, and a connection to a closed port fails.
    zvk::platform::TcpSocket a = zvk::platform::tcpConnect("localhost", taken.port());
    ASSERT_TRUE(a.valid());
    zvk::platform::TcpSocket b = taken.accept(kWaitMs);
    ASSERT_TRUE(b.valid());
    ASSERT_TRUE(a.sendAll("ping", 4));
    char got[4];
    ASSERT_TRUE(b.recvAll(got, 4));
    EXPECT_EQ(std::string(got, 4), "ping");
    const std::uint16_t port = taken.port();
    taken.close();
    // Once the listener is closed, a connect to its old loopback port is refused.
    EXPECT_FALSE(zvk::platform::tcpConnect("127.0.0.1", port).valid());
}

TEST(DevServerEnv, WritesConnectIniAndPointsConnPathAtIt)
{
    ::setenv("CONNPATH", "/nonexistent-before", 1);
    std::filesystem::path dir;
    {
        zvk::test::DevServerSettings s;
        s.alias = "e2e";
        s.encryption = 3;
        s.extraAliasLines = "PacketSize=2000";
        s.extraSections = "[TCP/IP Configuration]\nEnabled=Yes";
        zvk::test::DevServerEnv env(s);
        ASSERT_TRUE(env.ok()) << env.error();
        dir = env.directory();
        // The scratch directory is private to the user.
        EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
        EXPECT_EQ(std::string(::getenv("CONNPATH")), dir.string());
        std::ifstream in(env.connectIni());
        std::stringstream text;
        text << in.rdbuf();
        // The whole file must match exactly. The alias section comes first, ending with the extra
        // alias lines, then a blank line and the extra sections.
        EXPECT_EQ(text.str(), "[e2e]\nhost=127.0.0.1\nport=" + std::to_string(env.port()) +
                                  "\nProtocol=TCP/IP\nEncryption=3\nPacketSize=2000\n\n"
                                  "[TCP/IP Configuration]\nEnabled=Yes\n");
        RawClient c(env.port());
        // The server behind the alias agrees to the encryption level the file names.
        EXPECT_TRUE(c.handshake(3));
        EXPECT_EQ(c.exchange(pattern(9)), pattern(9));
    }
    // Leaving the scope removes the scratch directory and puts CONNPATH back as it was.
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(std::string(::getenv("CONNPATH")), "/nonexistent-before");
}

// The program: options, the printed port, and an end on SIGTERM.
struct Program : zvk::test::SpawnedProgram {
    // Spawns the program named by ZVK_DEVSERVER_PROGRAM with the given arguments.
    explicit Program(std::vector<std::string> args) : SpawnedProgram(ZVK_DEVSERVER_PROGRAM, std::move(args)) {}
};

TEST(DevServerProgram, ServesUntilTerminated)
{
    Program prog({"--system-type", "1", "--level", "0"});
    ASSERT_GT(prog.pid, 0);
    // The program's first stdout line is "port N"; substr(5) skips the five characters of "port ".
    const std::string line = prog.firstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    {
        RawClient c(port);
        // The client asks for level 1, but --level 0 makes the program answer 0, so the session
        // stays plain.
        const auto reply = c.handshake(1);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->systemType, 1);
        EXPECT_EQ(reply->level, 0);
        // The program serves the RPC contract, which echoes ping packets
        // (bodies that begin with four zero bytes).
        Bytes ping = pattern(30);
        std::fill_n(ping.begin(), 4, 0);
        EXPECT_EQ(c.exchange(ping), ping);
    }
    const pid_t pid = prog.pid;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = prog.wait();
    // SIGTERM must lead to a normal exit with status 0, not death by the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevServerProgram, EachTerminationSignalStopsItCleanly)
{
    // Each signal gets a fresh program with one live session.
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        Program prog({"--port", "0"});
        ASSERT_GT(prog.pid, 0);
        const std::string line = prog.firstLine();
        ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
        RawClient c(static_cast<std::uint16_t>(std::stoi(line.substr(5))));
        ASSERT_TRUE(c.handshake());
        const pid_t pid = prog.pid;
        ASSERT_EQ(::kill(pid, sig), 0);
        // The open session is closed by the program as it stops.
        EXPECT_TRUE(c.closedByServer());
        const int status = prog.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// --max-connections bounds the program's connections; without it a hundred
// clients at once are served.
TEST(DevServerProgram, MaxConnectionsBoundsTheConnectionsServed)
{
    {
        Program prog({"--max-connections", "2"});
        ASSERT_GT(prog.pid, 0);
        const std::string line = prog.firstLine();
        ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
        const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
        // Two sessions fill the bound of 2.
        RawClient first(port), second(port);
        ASSERT_TRUE(first.handshake());
        ASSERT_TRUE(second.handshake());
        RawClient third(port);
        // The third connection is closed by the program rather than served.
        EXPECT_TRUE(third.closedByServer());
        ASSERT_EQ(::kill(prog.pid, SIGTERM), 0);
        const int status = prog.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    constexpr int kClients = 100;
    if (!roomForConnections(kClients))
        GTEST_SKIP() << "the descriptor limit is too low for " << kClients << " connections";
    // With no options the program uses its default bound, which the help lists as 1024.
    Program prog(std::vector<std::string>{});
    ASSERT_GT(prog.pid, 0);
    const std::string line = prog.firstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    EXPECT_EQ(connectAtOnce(static_cast<std::uint16_t>(std::stoi(line.substr(5))), kClients), kClients);
    ASSERT_EQ(::kill(prog.pid, SIGTERM), 0);
    const int status = prog.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DevServerProgram, RefusesBadOptions)
{
    // Each refusal names the flag and the value on stderr, and exits with 2
    // before anything listens.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--port", "65536"}, "zvk-devserver: --port: \"65536\" is not a port number (0-65535)"},
        {{"--port=-1"}, "zvk-devserver: --port: \"-1\" is not a port number (0-65535)"},
        {{"--port", ""}, "zvk-devserver: --port: \"\" is not a port number (0-65535)"},
        {{"--system-type", "256"}, "zvk-devserver: --system-type: \"256\" is not a system type (0-255)"},
        {{"--level", "3"}, "zvk-devserver: --level: \"3\" is not \"client\" or \"0\""},
        {{"--account", "nocolon"}, "zvk-devserver: --account: \"nocolon\" is not USER:PASSWORD"},
        {{"--account", ":secret"}, "zvk-devserver: --account: \":secret\" is not USER:PASSWORD"},
        {{"--ini", "Section-only"}, "zvk-devserver: --ini: \"Section-only\" is not SECTION|KEY|VALUE"},
        {{"--files", "/nonexistent-dir"}, "zvk-devserver: --files: \"/nonexistent-dir\" is not a directory"},
        {{"--pipe", ""}, "zvk-devserver: --pipe: the name is empty"},
        {{"--shm", ""}, "zvk-devserver: --shm: the name is empty"},
        {{"--max-connections", "0"},
         "zvk-devserver: --max-connections: \"0\" is not a number of connections (1-1000000)"},
        {{"--max-connections", "1000001"},
         "zvk-devserver: --max-connections: \"1000001\" is not a number of connections (1-1000000)"},
        {{"--max-connections", "many"},
         "zvk-devserver: --max-connections: \"many\" is not a number of connections (1-1000000)"},
        {{"--port"}, "zvk-devserver: --port needs a value"},
        {{"--bogus", "1"}, "zvk-devserver: unknown option \"--bogus\""},
        {{"--verbose=yes"}, "zvk-devserver: unknown option \"--verbose=yes\""},
        {{"extra"}, "zvk-devserver: unexpected argument \"extra\""},
        {{"--host", "no-such-host.invalid"}, "zvk-devserver: --host: \"no-such-host.invalid\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Program prog(c.args);
        ASSERT_GT(prog.pid, 0);
        const std::string message = prog.errorLine();
        // A message ending in a space is only a prefix; the resolver's text follows it.
        if (c.message.back() == ' ') { // the resolver's reason follows
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_GT(message.size(), c.message.size()) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        // Nothing on stdout, so no "port" line was printed.
        EXPECT_EQ(Program::rest(prog.out), "");
        const int status = prog.wait();
        // Bad options exit with status 2.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}

TEST(DevServerProgram, HelpNamesEveryFlagAndDefault)
{
    Program prog({"--help"});
    ASSERT_GT(prog.pid, 0);
    // Help goes to stdout; stderr must stay empty.
    const std::string help = Program::rest(prog.out);
    for (const char* text :
         {"--host ADDRESS", "default 127.0.0.1", "--port N", "(default 0)", "--system-type N", "(default 148)",
          "--level client|0", "(default client)", "--account USER:PASSWORD", "--ini SECTION|KEY|VALUE", "--pipe NAME",
          "--shm NAME", "--files DIR", "--max-connections N", "(default 1024)", "--verbose", "--help", "\"port N\""})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(Program::rest(prog.err), "");
    const int status = prog.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// --verbose: one line on stderr per login, accepted or refused, through a
// host:port alias (no connect.ini needed).
TEST(DevServerProgram, VerboseWritesOneLinePerLogin)
{
    Program prog({"--verbose", "--account", "demo:secret"});
    ASSERT_GT(prog.pid, 0);
    const std::string line = prog.firstLine();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
    // A host:port alias. CONNPATH points at a path that does not exist, so no connect.ini is
    // found.
    const std::string alias = "127.0.0.1:" + line.substr(5);
    ::setenv("CONNPATH", "/nonexistent", 1);

    // A login call carries the user, the password and a proposed session number of 7. The call's
    // own status and the login's result are separate.
    const auto login = [&](const char* user, const char* password) {
        PL_DATADESC* in = pl_alloc();
        const int16_t proposed = 7;
        pl_put(in, PL_STRING, 0, user, 0);
        pl_put(in, PL_STRING, 0, password, 0);
        pl_put(in, PL_SHORT, 0, &proposed, 0);
        RPC_DATA_ call{alias.c_str(), proposed, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, RPC_MODULE_SYSTEM, 0};
        int16_t result = 1;
        // The call itself succeeds even when the login is refused; the refusal comes back in
        // `result`.
        EXPECT_EQ(rpc_call(&call, in, nullptr, &result), S_OKAY);
        return result;
    };
    EXPECT_EQ(login("demo", "wrong"), S_PASSWORD);
    // A refused login also writes a line starting "login \"demo\" from ".
    EXPECT_EQ(prog.errorLine().rfind("login \"demo\" from ", 0), 0u);
    EXPECT_EQ(login("demo", "secret"), S_OKAY);
    const std::string accepted = prog.errorLine();
    EXPECT_EQ(accepted.rfind("login \"demo\" from ", 0), 0u) << accepted;
    // The accepted line names the session number proposed in the call.
    EXPECT_NE(accepted.find(": accepted, session 7"), std::string::npos) << accepted;

    PL_DATADESC* in = pl_alloc();
    const uint16_t session = 7;
    pl_put(in, PL_USHORT, 0, &session, 0);
    // Logout names session 7 and no alias, with close and release flags.
    RPC_DATA_ logout{nullptr, 7, RPC_FLAG_CLOSE | RPC_FLAG_RELEASE, RPC_MODULE_SYSTEM, 1};
    int16_t result = 1;
    EXPECT_EQ(rpc_call(&logout, in, nullptr, &result), S_OKAY);
    EXPECT_EQ(result, S_OKAY);
}

} // namespace
