// A login and logout cycle through the development server on loopback
// (s_login, s_logout with Encryption=1), beside an anchor of the same shape
// on bare sockets and libcrypto, in alternating batches on one CPU
// (alternate.h, one_cpu.h). The ratio login / same_shape is the result.
//
// The anchor does the job a login does on the wire, system call for system
// call and cipher for cipher:
//   connect, TCP_NODELAY;
//   round trip 1, the handshake (65-byte bodies each way): the client makes
//     an X25519 key pair (getrandom, libcrypto) and sends its public key,
//     the peer makes its own, derives the shared secret and the two
//     direction keys (HKDF-SHA256) and answers with its public key, and the
//     client derives the same keys; ChaCha20-Poly1305 contexts on each end;
//   round trip 2, the login request (183 bytes sealed to 199, reply 14 to 30);
//   round trip 3, the logout request (14 to 30, reply 10 to 26);
//   the logout frame, SO_LINGER, close.
// Every frame goes out in one vectored send (header and body) and comes in
// with one recv, as the network layer and the development server do, and
// each body is sealed by the sender and opened by the receiver. The peer
// serves each connection on a thread of its own, as the development server
// does, so both sides pay the same server-side work; what is left in the
// ratio is the client libraries' own work (building and packing the
// requests, reading connect.ini and the alias, the login's user, computer
// and program names, the session tables).
#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "one_cpu.h"
#include "alternate.h"
#include "devserver/contract.h"
#include "devserver/devserver.h"
#include "netlayer/frame.h"
#include "platform/crypto.h"
#include "platform/tcp_stream.h"
#include "zkadm32.h"

namespace {

// The development server with the contract, behind a connect.ini in a
// scratch directory named by CONNPATH.
struct Server {
    zvk::dev::DevServer server{[] {
        zvk::dev::ServerOptions options;
        options.keepRecords = false; // a timing run keeps no record of frames
        return options;
    }()};
    zvk::dev::RpcServer contract{server};
    std::filesystem::path dir;

    Server()
    {
        std::string error;
        if (!server.start(&error)) {
            std::fprintf(stderr, "login_bench: %s\n", error.c_str());
            std::exit(1);
        }
        dir = std::filesystem::temp_directory_path() / ("zvk_login_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "connect.ini")
            << "[devsrv]\nhost=127.0.0.1\nport=" << server.port() << "\nProtocol=TCP/IP\nEncryption=1\n";
        ::setenv("CONNPATH", dir.c_str(), 1);
    }
    ~Server()
    {
        server.stop();
        std::filesystem::remove_all(dir);
    }
};

// The sizes of a login on the wire (bodies, before sealing; a sealed body
// carries a 16-byte tag more).
constexpr std::size_t kHandshakeBody = 65; // 32 fixed bytes, format byte, public key
constexpr std::size_t kPublicKeyAt = 33;
constexpr std::size_t kTag = 16;
constexpr std::size_t kLoginRequest = 183, kLoginReply = 14;
constexpr std::size_t kLogoutRequest = 14, kLogoutReply = 10;
constexpr std::size_t kHeader = zvk::ncp::kFrameHeaderSize;

using Key = std::array<std::uint8_t, 32>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

EVP_KDF* hkdf()
{
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

// One end of an enciphered session: a key pair, then a context per
// direction with its frame counter.
struct Crypto {
    PkeyPtr key;
    Key pub{};
    CipherPtr send, recv;
    std::uint64_t sent = 0, received = 0;

    bool makeKeyPair()
    {
        Key secret{};
        if (!zvk::platform::randomBytes(secret.data(), secret.size()))
            return false;
        key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
        std::size_t n = pub.size();
        return key && EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &n) == 1;
    }
    static bool expand(const Key& shared, const char* label, const std::uint8_t* clientPub,
                       const std::uint8_t* serverPub, Key& out)
    {
        std::uint8_t info[16 + 64];
        std::memcpy(info, label, 16);
        std::memcpy(info + 16, clientPub, 32);
        std::memcpy(info + 48, serverPub, 32);
        const std::unique_ptr<EVP_KDF_CTX, void (*)(EVP_KDF_CTX*)> ctx(EVP_KDF_CTX_new(hkdf()), EVP_KDF_CTX_free);
        char digest[] = "SHA256";
        char salt[] = "anchor session keys";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt, sizeof salt - 1),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(shared.data()),
                                              shared.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info),
            OSSL_PARAM_construct_end(),
        };
        return ctx && EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
    }
    static CipherPtr cipher(const Key& k, bool encrypt)
    {
        CipherPtr c(EVP_CIPHER_CTX_new());
        if (!c || EVP_CipherInit_ex(c.get(), EVP_chacha20_poly1305(), nullptr, k.data(), nullptr, encrypt) != 1)
            return nullptr;
        return c;
    }
    // The shared secret with the peer's public key, and both direction keys.
    bool derive(const std::uint8_t* peerPub, bool client)
    {
        const PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPub, 32));
        const std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                         EVP_PKEY_CTX_free);
        Key shared{}, toServer{}, toClient{};
        std::size_t n = shared.size();
        if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 || EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1)
            return false;
        const std::uint8_t* clientPub = client ? pub.data() : peerPub;
        const std::uint8_t* serverPub = client ? peerPub : pub.data();
        if (!expand(shared, "client to server", clientPub, serverPub, toServer) ||
            !expand(shared, "server to client", clientPub, serverPub, toClient))
            return false;
        send = cipher(client ? toServer : toClient, true);
        recv = cipher(client ? toClient : toServer, false);
        return send && recv;
    }
    static bool start(EVP_CIPHER_CTX* c, std::uint64_t counter)
    {
        std::uint8_t nonce[12] = {};
        for (int i = 0; i < 8; ++i)
            nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        return EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce, -1) == 1;
    }
    // n plain bytes to n + kTag sealed ones.
    bool seal(const std::uint8_t* in, std::size_t n, std::uint8_t* out)
    {
        int written = 0, tail = 0;
        return start(send.get(), sent++) && EVP_CipherUpdate(send.get(), out, &written, in, static_cast<int>(n)) == 1 &&
               EVP_CipherFinal_ex(send.get(), out + n, &tail) == 1 &&
               EVP_CIPHER_CTX_ctrl(send.get(), EVP_CTRL_AEAD_GET_TAG, kTag, out + n) == 1;
    }
    // n sealed bytes to n - kTag plain ones; false when the tag is wrong.
    bool open(std::uint8_t* in, std::size_t n, std::uint8_t* out)
    {
        if (n < kTag)
            return false;
        int written = 0, tail = 0;
        return start(recv.get(), received++) &&
               EVP_CipherUpdate(recv.get(), out, &written, in, static_cast<int>(n - kTag)) == 1 &&
               EVP_CIPHER_CTX_ctrl(recv.get(), EVP_CTRL_AEAD_SET_TAG, kTag, in + n - kTag) == 1 &&
               EVP_CipherFinal_ex(recv.get(), out + (n - kTag), &tail) == 1;
    }
};

// The anchor client's socket: the bare calls the network layer makes
// (socket, connect, TCP_NODELAY, sendmsg, recv, SO_LINGER, close).
struct BareSocket {
    int fd = -1;

    explicit BareSocket(std::uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        if (fd >= 0 && (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~BareSocket()
    {
        if (fd >= 0) {
            const ::linger l{1, 500};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::close(fd);
        }
    }
    BareSocket(const BareSocket&) = delete;
    BareSocket& operator=(const BareSocket&) = delete;

    bool sendAll(const void* head, std::size_t headCount, const void* body = nullptr, std::size_t bodyCount = 0)
    {
        iovec v[2] = {{const_cast<void*>(head), headCount}, {const_cast<void*>(body), bodyCount}};
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = bodyCount ? 2 : 1;
        return ::sendmsg(fd, &m, MSG_NOSIGNAL) == static_cast<ssize_t>(headCount + bodyCount);
    }
    std::int64_t recvSome(void* buffer, std::size_t count) { return ::recv(fd, buffer, count, 0); }
    bool recvAll(void* buffer, std::size_t count)
    {
        auto* p = static_cast<std::uint8_t*>(buffer);
        while (count > 0) {
            const ssize_t n = ::recv(fd, p, count, 0);
            if (n <= 0)
                return false;
            p += n;
            count -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

// One frame: the header and the body in one vectored send.
template <class Socket>
bool sendFrame(Socket& s, zvk::ncp::FrameKind kind, const std::uint8_t* body, std::size_t n)
{
    std::uint8_t header[kHeader];
    zvk::ncp::encodeFrameHeader(header, static_cast<std::uint32_t>(n), kind, zvk::ncp::LengthOrder::Big);
    return n ? s.sendAll(header, sizeof header, body, n) : s.sendAll(header, sizeof header);
}

// One frame into `buffer` (one recv when it comes whole); its body length,
// or -1.
template <class Socket>
long readFrame(Socket& s, std::uint8_t* buffer, std::size_t size, zvk::ncp::FrameKind* kind)
{
    std::int64_t got = s.recvSome(buffer, size);
    if (got <= 0)
        return -1;
    if (got < static_cast<std::int64_t>(kHeader)) {
        if (!s.recvAll(buffer + got, kHeader - static_cast<std::size_t>(got)))
            return -1;
        got = kHeader;
    }
    const auto fh = zvk::ncp::decodeFrameHeader({buffer, kHeader}, zvk::ncp::LengthOrder::Big);
    if (!fh || fh->length > size - kHeader)
        return -1;
    if (static_cast<std::size_t>(got) < kHeader + fh->length &&
        !s.recvAll(buffer + got, kHeader + fh->length - static_cast<std::size_t>(got)))
        return -1;
    *kind = static_cast<zvk::ncp::FrameKind>(fh->kind);
    return static_cast<long>(fh->length);
}

// The anchor's peer: an accepting thread, and a thread per connection that
// answers the handshake, the two requests and the logout frame.
struct Peer {
    zvk::platform::TcpListener listener;
    std::atomic<bool> stop{false};
    std::thread acceptor;

    static void serve(zvk::platform::TcpSocket socket)
    {
        socket.setNoDelay();
        std::vector<std::uint8_t> in(32768), plain(1024), out(1024);
        Crypto crypto;
        const std::size_t replies[] = {kLoginReply, kLogoutReply};
        int request = 0;
        for (;;) {
            zvk::ncp::FrameKind kind{};
            const long n = readFrame(socket, in.data(), in.size(), &kind);
            if (n < 0 || kind == zvk::ncp::FrameKind::Logout)
                return;
            std::uint8_t* body = in.data() + kHeader;
            if (kind == zvk::ncp::FrameKind::Handshake) {
                if (n != static_cast<long>(kHandshakeBody) || !crypto.makeKeyPair() ||
                    !crypto.derive(body + kPublicKeyAt, false))
                    return;
                std::memcpy(out.data(), body, kHandshakeBody);
                std::memcpy(out.data() + kPublicKeyAt, crypto.pub.data(), crypto.pub.size());
                if (!sendFrame(socket, kind, out.data(), kHandshakeBody))
                    return;
                continue;
            }
            if (request > 1 || !crypto.open(body, static_cast<std::size_t>(n), plain.data()))
                return;
            const std::size_t reply = replies[request++];
            std::memset(plain.data(), 0, reply);
            if (!crypto.seal(plain.data(), reply, out.data()) ||
                !sendFrame(socket, zvk::ncp::FrameKind::Data, out.data(), reply + kTag))
                return;
        }
    }

    Peer()
    {
        std::string error;
        if (!listener.listen("127.0.0.1", 0, &error)) {
            std::fprintf(stderr, "login_bench: %s\n", error.c_str());
            std::exit(1);
        }
        acceptor = std::thread([this] {
            std::thread last;
            while (!stop) {
                zvk::platform::TcpSocket socket = listener.accept(50);
                if (!socket.valid())
                    continue;
                if (last.joinable())
                    last.join();
                last = std::thread(serve, std::move(socket));
            }
            if (last.joinable())
                last.join();
        });
    }
    ~Peer()
    {
        stop = true;
        acceptor.join();
    }

    // The client's side of one login and logout.
    bool cycle()
    {
        BareSocket s(listener.port());
        if (s.fd < 0)
            return false;
        Crypto crypto;
        std::uint8_t hello[kHandshakeBody] = {};
        std::uint8_t in[4096], plain[1024], sealed[1024] = {};
        zvk::ncp::FrameKind kind{};
        if (!crypto.makeKeyPair())
            return false;
        hello[kPublicKeyAt - 1] = 1;
        std::memcpy(hello + kPublicKeyAt, crypto.pub.data(), crypto.pub.size());
        if (!sendFrame(s, zvk::ncp::FrameKind::Handshake, hello, sizeof hello) ||
            readFrame(s, in, sizeof in, &kind) != static_cast<long>(kHandshakeBody) ||
            !crypto.derive(in + kHeader + kPublicKeyAt, true))
            return false;
        const std::size_t requests[] = {kLoginRequest, kLogoutRequest};
        const std::size_t replies[] = {kLoginReply, kLogoutReply};
        for (int i = 0; i < 2; ++i) {
            std::memset(plain, 'r', requests[i]);
            if (!crypto.seal(plain, requests[i], sealed) ||
                !sendFrame(s, zvk::ncp::FrameKind::Data, sealed, requests[i] + kTag))
                return false;
            const long n = readFrame(s, in, sizeof in, &kind);
            if (n != static_cast<long>(replies[i] + kTag) ||
                !crypto.open(in + kHeader, static_cast<std::size_t>(n), plain))
                return false;
        }
        return sendFrame(s, zvk::ncp::FrameKind::Logout, nullptr, 0); // closed here
    }
};

void BM_LoginLogoutVsSameShape(benchmark::State& state)
{
    static Server server;
    static Peer peer;
    zvk::bench::alternate(
        state, 8, "login",
        [] {
            uint16_t session = 0;
            return s_login("devsrv", "demo", "demo", "login_bench", &session) == 0 && s_logout(session) == 0;
        },
        "same_shape", [] { return peer.cycle(); });
}

BENCHMARK(BM_LoginLogoutVsSameShape)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
