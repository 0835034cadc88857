// Plays the server: a transport installed through the network layer's seam
// answers every receive from the fuzzer's bytes and swallows every send, and
// a table of client calls across the libraries runs over it.
//
// Input: byte 0 picks the call, byte 1 the mode, the rest is the stream of
// replies. Each reply is a 12-byte frame header (magic, length in native
// order, kind) and its body; a header that is not there ends the connection
// as a peer that went away does.
//
// Mode bit 0: the handshake and the system module's own replies (login,
// logout, module look-up and release, loading and attaching an extension
// module, the INI look-up of its name) are answered correctly by the
// target, so the fuzzer's bytes go to the call under test. Bit 1: the handshake
// reports another system type, so the replies are read in the XDR form.
//
// The table's last entries read files instead of a connection (the offline
// event buffer and the translation cache): the stream is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "evlink9/records.h"
#include "evlink9/translation.h"
#include "launcher/login.h"
#include "launcher/rpc_client.h"
#include "netlayer/transport.h"
#include "netlayer/frame.h"
#include "rpc/codec/plcodec.h"
#include "rpcem/orvikrpc.h"
#include "rpclink9.h"
#include "zkadm32.h"
#include "zkdict32.h"
#include "zkof32.h"
#include "zkrdm32.h"
#include "zkrm32.h"
#include "zkrpc32.h"
#include "zvkevents/client/eventbuffer.h"

namespace {

namespace ncp = zvk::ncp;

constexpr const char* kAlias = "fuzzsrv";
constexpr std::uint8_t kCanned = 1;
constexpr std::uint8_t kXdr = 2;
constexpr std::uint8_t kForeignSystemType = 0x20;

// The conversation of one input.
struct Server {
    std::span<const std::uint8_t> stream;
    std::size_t at = 0;
    bool canned = false;
    std::uint8_t systemType = ncp::kNativeSystemType;
    // What the client asked last.
    bool handshake = false;
    std::int32_t module = -1;
    std::int32_t function = -1;
};
Server g_server;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

int transportConfigure(const char*, char* note)
{
    note[0] = '\0';
    return 0;
}
void transportTerm() {}
int transportOpen(void** handle, const char*)
{
    static int token;
    *handle = &token;
    return 0;
}
void transportClose(void** handle) { *handle = nullptr; }
int transportErrorText(void*, char* text)
{
    text[0] = '\0';
    return 0;
}
void transportDescribe(const char*, char* text) { std::snprintf(text, ncp::kDescribeSize, "fuzzer"); }

// Notes which request the client sent: the handshake, or module and
// function from the head of a native request ([short module][short function]).
int transportSend(void*, const void* body, const ncp::Frame* frame)
{
    Server& s = g_server;
    s.handshake = frame->kind == static_cast<std::uint8_t>(ncp::FrameKind::Handshake);
    s.module = s.function = -1;
    const auto* b = static_cast<const std::uint8_t*>(body);
    if (!s.handshake && b && frame->length >= 8) {
        if (s.systemType == ncp::kNativeSystemType) {
            s.module = static_cast<std::int16_t>(le16(b + 2));
            s.function = static_cast<std::int16_t>(le16(b + 6));
        } else if (frame->length >= 16) { // XDR: each short in a 4-byte unit
            s.module = static_cast<std::int16_t>(b[6] << 8 | b[7]);
            s.function = static_cast<std::int16_t>(b[14] << 8 | b[15]);
        }
    }
    return S_OKAY;
}

// Hands `bytes` over as a received body.
int deliver(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t kind, void** body, ncp::Frame* frame)
{
    ncp::setReceivedFrame(frame, length, kind);
    if (length == 0)
        return S_OKAY;
    ncp::BodyBlock block(length, 0);
    if (!block.append(bytes, length))
        return S_NOMEMORY;
    *body = block.release();
    return S_OKAY;
}

// A reply of the system module: [status 0, result, values...].
int cannedReply(std::int16_t result, std::initializer_list<std::int16_t> values, void** body, ncp::Frame* frame)
{
    PL_DATADESC* list = pl_alloc();
    const std::int16_t zero = 0;
    pl_put(list, PL_SHORT, 0, &zero, 0);
    pl_put(list, PL_SHORT, 0, &result, 0);
    for (std::int16_t v : values)
        pl_put(list, PL_SHORT, 0, &v, 0);
    void* bytes = nullptr;
    std::uint32_t length = 0;
    const std::uint16_t remote = g_server.systemType == ncp::kNativeSystemType ? 0 : g_server.systemType;
    int rc = zvk::wire::pack(list, remote, &bytes, &length);
    pl_free(list);
    if (rc == S_OKAY)
        rc = deliver(static_cast<const std::uint8_t*>(bytes), length, 0, body, frame);
    rm_freeMemory(bytes, nullptr);
    return rc;
}

int transportReceive(void*, void** body, ncp::Frame* frame)
{
    Server& s = g_server;
    *body = nullptr;
    if (s.canned && s.handshake) {
        ncp::Handshake hs;
        hs.systemType = s.systemType;
        const std::vector<std::uint8_t> bytes = ncp::encodeHandshake(hs);
        return deliver(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1, body, frame);
    }
    if (s.canned && s.module == 0) {
        switch (s.function) {
        case 0: // login: the session number
            return cannedReply(0, {7}, body, frame);
        case 1: // logout
        case 3: // release, unload
        case 5: // detach
            return cannedReply(0, {}, body, frame);
        case 2: // the module can be used; load
        case 4: // the module's number; attach
            return cannedReply(0, {3}, body, frame);
        case 59: // an INI value: the key is missing (extension modules keep their names)
            return cannedReply(2, {}, body, frame);
        default:
            break;
        }
    }
    const std::span<const std::uint8_t> rest = s.stream.subspan(s.at);
    if (rest.size() < ncp::kFrameHeaderSize)
        return S_SESDISCON;
    const auto header = ncp::decodeFrameHeader(rest.first(ncp::kFrameHeaderSize), ncp::LengthOrder::Little);
    s.at += ncp::kFrameHeaderSize;
    if (!header)
        return S_INCOMPSERVER;
    if (header->length > rest.size() - ncp::kFrameHeaderSize) {
        s.at = s.stream.size(); // the peer went away inside the body
        return S_SESDISCON;
    }
    const int rc = deliver(rest.data() + ncp::kFrameHeaderSize, header->length, header->kind, body, frame);
    s.at += header->length;
    return rc;
}

const ncp::TransportOps kFuzzTransport{transportConfigure, transportTerm,      transportReceive, transportSend,
                                       transportClose,     transportErrorText, transportOpen,    transportDescribe};

// A session of the data-manipulation calls, logged out at the end.
struct Session {
    std::uint16_t number = 0;
    bool in = false;
    Session() { in = s_login(kAlias, "fuzz", "fuzz", "fuzz", &number) == S_OKAY; }
    ~Session()
    {
        if (in)
            s_logout(number);
    }
};

// A database opened on the session, closed at the end.
struct Database {
    Session& session;
    std::int32_t handle = 0;
    bool open = false;
    explicit Database(Session& s) : session(s)
    {
        std::uint32_t number = 0;
        if (s.in && d_open("fuzz", "s", s.number, &number) == S_OKAY) {
            open = true;
            handle = static_cast<std::int32_t>(std::uint32_t{s.number} << 16 | (number & 0xFFFFu));
        }
    }
    ~Database()
    {
        if (open) {
            d_iclose(handle);
            d_close(session.number);
        }
    }
};

// Every value of a reply list, read by its type.
void readList(PL_DATADESC* list)
{
    if (!list)
        return;
    pl_seek(list, 0, 0);
    for (int guard = 0; guard < 64; ++guard) {
        int type = PL_NOTYPE, flags = 0;
        std::uint32_t size = 0;
        if (pl_peek(list, &type, nullptr, &flags, &size) != S_OKAY || type == PL_NOTYPE)
            break;
        alignas(8) unsigned char scalar[16] = {};
        void* pointer = nullptr;
        // As pl_get hands them out: a single value of a fixed-size type by
        // value (zeros when it came without one), everything else by pointer.
        const bool byPointer =
            (flags & PL_FLAG_ARRAY) || type == PL_STRING || type == PL_WSTRING || type == PL_BLOCK || type == PL_STRUCT;
        if (pl_get(list, byPointer ? static_cast<void*>(&pointer) : scalar) != S_OKAY)
            break;
    }
}

void callRpc()
{
    Session s;
    if (!s.in)
        return;
    PL_DATADESC* in = pl_alloc();
    pl_put(in, PL_STRING, 0, "fuzz", 0);
    PL_DATADESC* out = nullptr;
    std::int16_t result = 0;
    RPC_DATA_ call{nullptr, static_cast<std::int16_t>(s.number), 0, RPC_MODULE_QVRDM, 5};
    if (rpc_call(&call, in, &out, &result) == S_OKAY)
        readList(out);
    pl_free(out);
}

// The marshaller's output side: every directive that writes into the
// caller's memory with a size the caller gave or the directive fixes.
void callMarshaller(std::uint8_t variant)
{
    Session s;
    if (!s.in)
        return;
    const unsigned session = s.number;
    std::int16_t h = 0;
    std::uint16_t u = 0;
    std::int32_t l = 0;
    long long i64 = 0;
    double f = 0;
    DB_ADDR a{};
    char c = 0;
    char text[16] = {};
    char more[3] = {};
    void* block = nullptr;
    void* other = nullptr;
    switch (variant % 3) {
    case 0:
        call(RPC_MODULE_QVRDM, 5, "", "%hd %ld %Id %f %a %c %hu", session, &h, &l, &i64, &f, &a, &c, &u);
        break;
    case 1:
        call(RPC_MODULE_QVRDM, 5, "", "%*p %*p %P %*P", session, unsigned(sizeof text), text, unsigned(sizeof more),
             more, &block, 8u, &other);
        break;
    default:
        call(RPC_MODULE_QVRDM, 5, "%s", "%hd", "fuzz", session, &h);
        break;
    }
    rm_freeMemory(block, nullptr);
    rm_freeMemory(other, nullptr);
}

// Record and field descriptors (%t) and the calls that send by them.
void callDescribed(std::uint8_t variant)
{
    Session s;
    Database db(s);
    if (!db.open)
        return;
    // A record or field as large as a descriptor may describe: letter t
    // reads as many bytes as the descriptor says.
    alignas(8) static unsigned char data[DD_MAX_SIZE] = {};
    std::int16_t count = 0;
    std::int32_t size = 0;
    PL_ITEM* descriptor = nullptr;
    switch (variant % 3) {
    case 0:
        d_getDD(2, 10000, &count, &size, &descriptor, db.handle);
        d_getDD(3, 10001, &count, &size, &descriptor, db.handle);
        break;
    case 1:
        d_crwrite(10001, data, db.handle);
        d_keyfind(10001, data, db.handle);
        break;
    default:
        d_recwrite(10000, data, db.handle);
        d_fillnew(10000, data, db.handle);
        break;
    }
}

void callDictionary(std::uint8_t variant)
{
    Session s;
    Database db(s);
    if (!db.open)
        return;
    DICT_SIZES sizes{};
    DICT_FD fd{};
    std::int32_t recSizes[4] = {};
    switch (variant % 3) {
    case 0:
        d_dict_sizes(&sizes, db.handle);
        d_dict_fd(0, &fd, db.handle);
        d_dict_rec_sizes(recSizes, 4, db.handle);
        break;
    case 1:
        c_size_ft(db.handle);
        (void)c_ft_name(0, db.handle);
        (void)c_fd_dim(0, 1, db.handle);
        (void)c_db_name(db.handle);
        break;
    default:
        c_fd_keyfile(1, db.handle);
        c_st_members(0, db.handle);
        c_rt_fields(0, db.handle);
        break;
    }
}

void callAdministration(std::uint8_t variant)
{
    Session s;
    if (!s.in)
        return;
    char buffer[64] = {};
    switch (variant % 4) {
    case 0: {
        char* text = nullptr;
        if (s_version(&text, s.number) == S_OKAY)
            rm_freeMemory(text, nullptr);
        break;
    }
    case 1:
        s_iniGet("s", "k", buffer, static_cast<std::int16_t>(sizeof buffer), 0, s.number);
        s_GetFullPath("f", buffer, static_cast<std::int16_t>(sizeof buffer), s.number);
        break;
    case 2: {
        std::uint32_t build = 0;
        std::int16_t value = 0;
        s_GetBuildProg(&build, s.number, "p");
        s_dbModeGet("d", 1, &value, s.number);
        s_backupCacheGet(&value, s.number);
        break;
    }
    default:
        s_statistics(buffer, static_cast<std::int16_t>(sizeof buffer), s.number);
        break;
    }
}

// Extension modules: rpc_emCall's reply list and RPC_Call's parameters.
void callExtension(std::uint8_t variant)
{
    Session s;
    if (!s.in)
        return;
    std::int16_t module = 0;
    if (em_load("fuzzmod", &module, s.number) != S_OKAY)
        module = 3;
    if (variant % 2 == 0) {
        PL_DATADESC* request = pl_alloc();
        PL_DATADESC* reply = nullptr;
        std::int16_t result = 0;
        const std::int32_t value = 1;
        rpc_putParm(request, DPL_LONG, &value, 1);
        if (rpc_emCall(module, 1, request, &reply, &result, s.number) == S_OKAY && reply) {
            int count = 0;
            rpc_getNumParms(reply, &count);
            for (int i = 0; i < count && i < 16; ++i) {
                DPLDATAITEM* item = nullptr;
                std::uint16_t code = 0;
                int isArray = 0;
                std::uint32_t n = 0, bytes = 0;
                if (rpc_peekNextParm(reply, &item, &code, &isArray, &n, &bytes) != S_OKAY)
                    break;
                // A scalar is copied, anything else handed out as a pointer.
                alignas(8) unsigned char room[16] = {};
                if (rpc_getParm(reply, room, &item) != S_OKAY)
                    break;
            }
        }
        pl_free(reply);
        pl_free(request);
    } else {
        RPC_Param<std::int32_t> in(1);
        in[0] = 42;
        RPC_Param<char> text(64);
        RPC_Param<std::uint32_t> number;
        RPC_Call call(s.number, 1, module, 4);
        call << in >> text >> number;
        call.Call();
    }
    em_unload(module, s.number);
}

// Event records in a container reply.
void callEvents(std::uint8_t variant)
{
    Session s;
    if (!s.in)
        return;
    CRpcCli cli;
    cli.In().Put(std::int32_t{1});
    try {
        cli.Call(3, 1, static_cast<std::int16_t>(s.number));
        switch (variant % 3) {
        case 0: {
            thWords w;
            ucsRetMess r;
            cli.Out().Get(w).Get(r);
            break;
        }
        case 1: {
            ucVector<thPattern> patterns;
            thMessage m;
            cli.Out().Get(patterns).Get(m);
            break;
        }
        default: {
            ucVector<thPatternParam> params;
            thFamily family;
            cli.Out().Get(family).Get(params);
            break;
        }
        }
    } catch (const CUsrvLiteEx&) {
    }
}

// The launcher's client of x_tRun.
void callLauncher(std::uint8_t variant)
{
    using namespace zvk::launcher;
    try {
        CLogin login(kAlias, "fuzz", "fuzz");
        CRpcClient client(login);
        switch (variant % 4) {
        case 0: {
            std::uint32_t value = 0;
            client.Function0(value);
            break;
        }
        case 1: {
            std::vector<zvk::launcher::FileInfo> files;
            client.ListFiles("dev", 0, files);
            break;
        }
        case 2: {
            zvk::launcher::ReadStatus request{};
            std::vector<std::uint8_t> reply;
            client.ReadChunk("dev", request, reply);
            break;
        }
        default: {
            std::vector<zvk::launcher::ShortcutInfo> programs;
            client.ListPrograms(programs);
            break;
        }
        }
    } catch (std::int32_t) {
    }
}

// A folder of this run, removed when the process ends normally (kept on
// the heap, so that it outlives the static objects at exit).
const std::string& scratchFolder()
{
    static const std::string* const dir = [] {
        char pattern[] = "/tmp/server_replies_fuzz.XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            std::abort();
        auto* path = new std::string(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*dir, ignored);
        });
        return path;
    }();
    return *dir;
}

// A scratch file holding the rest of the input.
std::string scratchFile(const char* name)
{
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(g_server.stream.data()),
               static_cast<std::streamsize>(g_server.stream.size()));
    return path;
}

void readTranslations()
{
    CTranslationCache cache;
    if (cache.Load(scratchFile("TLang.xml")) == 1)
        (void)cache.Document();
}

void readOfflineBuffer()
{
    evlink::CEventBuffer buffer(scratchFile("events.xml"), [](const std::string&) {});
    (void)buffer.Replay([](const Message&) { return true; });
    const std::string text(reinterpret_cast<const char*>(g_server.stream.data()), g_server.stream.size());
    (void)evlink::CEventBuffer::ParseDataText(text);
}

void loginOnly() { Session s; }

using Entry = void (*)(std::uint8_t variant);
const Entry kCalls[] = {
    [](std::uint8_t) { loginOnly(); },
    [](std::uint8_t) { callRpc(); },
    callMarshaller,
    callDescribed,
    callDictionary,
    callAdministration,
    callExtension,
    callEvents,
    callLauncher,
    [](std::uint8_t) { readTranslations(); },
    [](std::uint8_t) { readOfflineBuffer(); },
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // connect.ini names the alias, without encryption: the fuzzer cannot
    // answer a key exchange (the decryption target covers enciphered frames).
    const std::string& dir = scratchFolder();
    std::ofstream(dir + "/connect.ini") << "[" << kAlias << "]\nEncryption=0\n";
    setenv("CONNPATH", dir.c_str(), 1);
    setenv("ZVK_UI", "console", 1);
    unsetenv("DISPLAY");
    ncp::installTransportForFuzzing(&kFuzzTransport);
    RegisterEventRecordSerialisers();
    CRpcCli::SetTransport(rpc_call);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t pick = data[0];
    const std::uint8_t mode = data[1];
    g_server = Server{};
    g_server.stream = std::span<const std::uint8_t>(data + 2, size - 2);
    g_server.canned = (mode & kCanned) != 0;
    g_server.systemType = (mode & kXdr) ? kForeignSystemType : ncp::kNativeSystemType;
    kCalls[pick % std::size(kCalls)](static_cast<std::uint8_t>(pick / std::size(kCalls)));
    return 0;
}
