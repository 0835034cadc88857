// The layer: its transports, connections, the handshake and one exchange.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "netlayer/encryption.h"
#include "netlayer/settings.h"
#include "netlayer/transport.h"
#include "netlayer/tcp.h"
#include "netlayer/frame.h"
#include "zkenc32.h"
#include "zkncp32.h"
#include "zkrm32.h"

namespace zvk::ncp {

namespace {

const EncryptionHooks kZkenc32{netenc_sys_initcli, netenc_sys_termcli, netenc_sess_initcli, netenc_sess_initcli_finish,
                               netenc_sess_termcli};
std::atomic<const EncryptionHooks*> g_hooks{nullptr};

const EncryptionHooks& hooks()
{
    const EncryptionHooks* h = g_hooks.load(std::memory_order_acquire);
    return h ? *h : kZkenc32;
}

// The connection record handed out by n_login.
struct Conn {
    Conn* prev = nullptr;
    Conn* next = nullptr;
    const TransportOps* ops = nullptr;
    void* handle = nullptr;
    NETENC_CRYPT_FN encrypt = nullptr;
    NETENC_CRYPT_FN decrypt = nullptr;
    void* context = nullptr;
    std::uint16_t contextLength = 0;
    bool hasContext = false; // the key exchange was completed
    std::int16_t busy = 0;
    std::uint16_t timeout = 0;
    std::uint8_t encryption = 0;
    std::uint8_t remoteSysType = 0;
    // Under the list guard: whether the record is in the list, whether a
    // thread is inside an exchange on it, and whether n_logout or n_term
    // came meanwhile. A record with an exchange running is never released
    // under that thread's feet: the close waits for the exchange to end,
    // and the exchange's own thread carries it out.
    bool linked = false;
    bool active = false;
    bool closeAsked = false;
};

struct TransportEntry {
    TransportStart start;
    std::string section;
    char note[kDescribeSize] = {};
    bool enabled = false;
};

// Locks of this layer, in the order they are taken (all of them after any
// numbered lock of the libraries above, lock 0 first; see the lock table in
// runtime/memory.cpp for the whole stack):
//   lifeLock (n_init, n_term, the transport data) -> the transports' start
//   locks; listLock (the connection list's own mutex, taken through
//   SessLock; no numbered lock is entered with it); the TCP/IP cache
//   guard -> "infoSem".
// No lock is held while a connection talks to its server. "sessSem" and
// "infoSem" are made by n_init before lifeLock is taken and deleted by
// n_term; nothing here calls rm_syncCreate while holding a lock. The list
// is guarded by listLock alone: only this layer ever entered "sessSem", and
// always inside listLock, so entering it too added nothing but two lock
// operations to every exchange. Its slot is still taken while the layer
// runs, so the numbers the lock table hands out stay as they were.
struct Layer {
    std::mutex lifeLock; // n_init and n_term
    std::atomic<bool> started{false};
    // Guards the list. It lives as long as the process, so a call that
    // races n_term is still guarded.
    std::mutex listLock;
    Conn* head = nullptr;         // under the list guard
    std::int16_t sessSem = -1;    // under listLock
    std::uint64_t generation = 0; // under the list guard; n_term counts up
    std::array<TransportEntry, 3> transports;
};

// Never destroyed: connections still open when the process ends stay
// reachable, so a leak check at exit does not report them.
Layer& layer()
{
    static Layer* l = new Layer();
    return *l;
}

// The list guard: listLock alone ("sessSem" is not entered).
class SessLock {
public:
    SessLock() : guard_(layer().listLock) {}
    SessLock(const SessLock&) = delete;
    SessLock& operator=(const SessLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

// Under the list guard: the record when it is one of the open connections.
Conn* findLocked(void* connection)
{
    for (Conn* c = layer().head; c; c = c->next)
        if (c == connection)
            return c;
    return nullptr;
}

void unlinkLocked(Conn* c)
{
    if (!c->linked)
        return; // n_logout or n_term took it out already
    Layer& l = layer();
    if (c->prev)
        c->prev->next = c->next;
    else
        l.head = c->next;
    if (c->next)
        c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->linked = false;
}

// Under the list guard: takes the record out of the list. True when the
// caller is to close it now; false when an exchange is running on it, which
// then closes it as it ends.
bool detachLocked(Conn* c)
{
    unlinkLocked(c);
    if (c->active) {
        c->closeAsked = true;
        return false;
    }
    return true;
}

Frame makeFrame(FrameKind kind, std::uint32_t length)
{
    Frame f{};
    f.magic = kFrameMagic;
    f.length = length;
    f.kind = static_cast<std::uint8_t>(kind);
    return f;
}

// Says goodbye to the server and closes the transport connection.
void closeTransport(const TransportOps* ops, void*& handle)
{
    if (!handle)
        return;
    const Frame bye = makeFrame(FrameKind::Logout, 0);
    ops->send(handle, nullptr, &bye);
    ops->close(&handle);
    handle = nullptr;
}

// Closes an unlinked record and releases it.
void closeConnection(Conn* c)
{
    closeTransport(c->ops, c->handle);
    if (c->hasContext)
        hooks().sessTerm(c->context, c->contextLength);
    delete c;
}

struct BlockGuard {
    void* block = nullptr;
    ~BlockGuard()
    {
        if (block)
            rm_freeMemory(block, nullptr);
    }
};

#ifdef ZVK_TRANSPORT_SEAM
// Fuzz builds: a transport that stands in for the whole table.
std::atomic<const TransportOps*> g_seam{nullptr};
#endif

// Opens the alias on the first transport that connects.
int openTransport(const char* alias, const std::string& section, const TransportOps** ops, void** handle)
{
#ifdef ZVK_TRANSPORT_SEAM
    if (const TransportOps* seam = g_seam.load(std::memory_order_acquire)) {
        void* h = nullptr;
        if (seam->open(&h, alias) != 0)
            return S_SVRUNAVAIL;
        *ops = seam;
        *handle = h;
        return S_OKAY;
    }
#endif
    Layer& l = layer();
    auto tryOpen = [&](TransportEntry& t) {
        if (!t.enabled)
            return false;
        void* h = nullptr;
        if (t.start.ops->open(&h, alias) != 0)
            return false;
        *ops = t.start.ops;
        *handle = h;
        return true;
    };
    if (const auto protocols = iniValue(section.c_str(), "Protocol")) {
        for (const std::string& name : splitList(*protocols))
            for (TransportEntry& t : l.transports)
                for (const char* n : t.start.names)
                    if (sameText(n, name.c_str()) && tryOpen(t))
                        return S_OKAY;
    } else {
        for (TransportEntry& t : l.transports)
            if (tryOpen(t))
                return S_OKAY;
    }
    return S_SVRUNAVAIL;
}

int login(const char* alias, void** connection)
{
    std::uint64_t generation = 0;
    {
        SessLock lock;
        generation = layer().generation;
    }
    const std::string section = aliasSection(alias);
    const int level = aliasEncryptionLevel(section.c_str());
    BlockGuard clientBlock;
    std::uint16_t clientBlockLength = 0;
    if (level != 0 && hooks().sessInit(level, &clientBlock.block, &clientBlockLength) != 0)
        return S_NCPENCERROR;

    const TransportOps* ops = nullptr;
    void* handle = nullptr;
    if (const int rc = openTransport(alias, section, &ops, &handle); rc != S_OKAY)
        return rc;

    // The handshake.
    Handshake mine;
    mine.level = static_cast<std::uint8_t>(level);
    if (clientBlock.block && clientBlockLength)
        mine.block.assign(static_cast<const std::uint8_t*>(clientBlock.block),
                          static_cast<const std::uint8_t*>(clientBlock.block) + clientBlockLength);
    const std::vector<std::uint8_t> body = encodeHandshake(mine);
    const Frame hello = makeFrame(FrameKind::Handshake, static_cast<std::uint32_t>(body.size()));
    if (const int rc = ops->send(handle, body.data(), &hello); rc != S_OKAY) {
        ops->close(&handle);
        return rc;
    }
    BlockGuard replyBlock;
    Frame replyFrame{};
    if (const int rc = ops->receive(handle, &replyBlock.block, &replyFrame); rc != S_OKAY) {
        ops->close(&handle);
        return rc;
    }
    const std::span<const std::uint8_t> replyBytes(static_cast<const std::uint8_t*>(replyBlock.block),
                                                   replyBlock.block ? replyFrame.length : 0);
    const std::optional<Handshake> theirs = decodeHandshake(replyBytes);
    // A server that turns encryption on when none was asked for cannot be
    // talked to: there would be no key to read its replies with.
    if (!theirs || theirs->version != kHandshakeVersion || theirs->product != kProductName ||
        (level == 0 && theirs->level != 0)) {
        closeTransport(ops, handle);
        return S_INCOMPSERVER;
    }

    NETENC_CRYPT_FN encrypt = nullptr;
    NETENC_CRYPT_FN decrypt = nullptr;
    void* context = nullptr;
    std::uint16_t contextLength = 0;
    if (level != 0) {
        const int rc = hooks().sessFinish(level, &encrypt, &decrypt, &context, &contextLength,
                                          theirs->block.empty() ? nullptr : theirs->block.data(),
                                          static_cast<std::uint16_t>(theirs->block.size()));
        if (rc != 0) {
            closeTransport(ops, handle);
            return S_NCPENCERROR;
        }
        if (theirs->level != 0 && (!encrypt || !decrypt)) {
            hooks().sessTerm(context, contextLength);
            closeTransport(ops, handle);
            return S_NCPENCERROR;
        }
    }

    Conn* c = new (std::nothrow) Conn;
    if (!c) {
        if (level != 0)
            hooks().sessTerm(context, contextLength);
        closeTransport(ops, handle);
        return S_NOMEMORY;
    }
    c->ops = ops;
    c->handle = handle;
    c->encrypt = encrypt;
    c->decrypt = decrypt;
    c->context = context;
    c->contextLength = contextLength;
    c->hasContext = level != 0;
    c->encryption = theirs->level;
    c->remoteSysType = theirs->systemType == kNativeSystemType ? 0 : theirs->systemType;
    {
        SessLock lock;
        Layer& l = layer();
        // n_term ran while this login was under way: its sweep of the list
        // is over, so a record linked now would outlive the layer.
        if (l.generation == generation) {
            c->next = l.head;
            if (l.head)
                l.head->prev = c;
            l.head = c;
            c->linked = true;
            *connection = c;
            return S_OKAY;
        }
    }
    closeConnection(c);
    return S_NCPINVSTATE;
}

// Ends an exchange. On success the connection may take the next one; after
// an encryption failure it stays busy. A close asked for meanwhile is
// carried out now.
int finish(Conn* c, int status)
{
    bool closeNow = false;
    {
        SessLock lock;
        c->active = false;
        if (status == S_OKAY)
            c->busy = 0;
        closeNow = c->closeAsked;
    }
    if (closeNow)
        closeConnection(c);
    return status;
}

// A failed transfer closes the connection as n_logout does.
int dropConnection(Conn* c, int status)
{
    {
        SessLock lock;
        unlinkLocked(c);
        c->active = false;
    }
    closeConnection(c);
    return status;
}

int exchange(Conn* c, const void* request, std::uint32_t length, void** reply, std::uint32_t* replyLength)
{
    const void* sendBody = request;
    std::uint32_t sendLength = request ? length : 0;
    BlockGuard enciphered;
    if (c->encryption) {
        std::uint32_t outLength = 0;
        if (c->encrypt(request, sendLength, &enciphered.block, &outLength, c->context, c->contextLength) != 0)
            return finish(c, S_NCPENCERROR); // the connection stays open and busy
        if (enciphered.block) {
            sendBody = enciphered.block;
            sendLength = outLength;
        }
    }
    const Frame out = makeFrame(FrameKind::Data, sendLength);
    if (const int rc = c->ops->send(c->handle, sendBody, &out); rc != S_OKAY)
        return dropConnection(c, rc);
    if (enciphered.block) {
        rm_freeMemory(enciphered.block, nullptr);
        enciphered.block = nullptr;
    }

    BlockGuard body;
    Frame in{};
    if (const int rc = c->ops->receive(c->handle, &body.block, &in); rc != S_OKAY)
        return dropConnection(c, rc);
    if (in.kind != static_cast<std::uint8_t>(FrameKind::Data))
        return dropConnection(c, S_SESDISCON);
    std::uint32_t bodyLength = body.block ? in.length : 0;

    if (c->encryption) {
        void* plain = nullptr;
        std::uint32_t plainLength = 0;
        if (c->decrypt(body.block, bodyLength, &plain, &plainLength, c->context, c->contextLength) != 0)
            return finish(c, S_NCPENCERROR); // the connection stays open and busy
        if (plain && plain != body.block && plainLength <= bodyLength) {
            // The plaintext fits into the block that held the ciphertext:
            // the reply becomes that block, with no new allocation (moved,
            // not copied: a decrypt may leave it inside that block).
            if (plainLength)
                std::memmove(body.block, plain, plainLength);
            else
                rm_freeMemory(std::exchange(body.block, nullptr), nullptr);
            bodyLength = plainLength;
        } else if (plain && plain != body.block) {
            void* copy = nullptr;
            if (plainLength) {
                copy = rm_getMem(plainLength, nullptr, RM_MEM_COPY, plain, RM_TAG(RM_MOD_NCP_CORE, __LINE__));
                // The reply is lost: the connection cannot carry the next
                // exchange in step with the server, so it goes like any
                // other failed receive.
                if (!copy)
                    return dropConnection(c, S_NOMEMORY);
            }
            rm_freeMemory(body.block, nullptr);
            body.block = copy;
            bodyLength = plainLength;
        } else if (plain) {
            bodyLength = plainLength;
        }
    }
    *reply = body.block;
    *replyLength = body.block ? bodyLength : 0;
    body.block = nullptr;
    return finish(c, S_OKAY);
}

void stopTransports()
{
    for (TransportEntry& t : layer().transports) {
        if (t.enabled && t.start.ops)
            t.start.ops->term();
        t.enabled = false;
    }
}

// Runs `use` on an open connection under the list guard: -2000 when the layer
// is not started, -2004 for NULL or a record that is not open.
template <typename Use>
int16_t withConnection(void* connection, Use use)
{
    if (!layer().started)
        return S_NCPINVSTATE;
    SessLock lock;
    Conn* c = connection ? findLocked(connection) : nullptr;
    if (!c)
        return S_INVSESSID;
    use(*c);
    return S_OKAY;
}

} // namespace

const EncryptionHooks& zkenc32Hooks() { return kZkenc32; }

void setEncryptionHooksForTest(const EncryptionHooks* h) { g_hooks.store(h, std::memory_order_release); }

#ifdef ZVK_TRANSPORT_SEAM
void installTransportForFuzzing(const TransportOps* ops) { g_seam.store(ops, std::memory_order_release); }
#endif

const std::vector<TransportFacts>& transportFacts()
{
    static const std::vector<TransportFacts> facts = [] {
        std::vector<TransportFacts> f;
        for (const TransportStart& s : {startLocal(), startNamedPipes()})
            f.push_back({s.displayName, s.names, s.ops});
        f.push_back({kTcpDisplayName, tcpNames(), &tcpOps()});
        return f;
    }();
    return facts;
}

} // namespace zvk::ncp

using namespace zvk::ncp;

extern "C" {

ZVK_EXPORT int16_t n_init(void)
{
    Layer& l = layer();
    // The numbered locks come first, while no lock of this layer is held:
    // rm_syncCreate takes lock 0, and lock 0 ranks before "lifeLock" (a
    // caller holding lock 0 may call in here). A start that finds the layer
    // started, or fails, deletes them again.
    const std::int16_t sessSem = rm_syncCreate("sessSem", 0, 0);
    const std::int16_t infoSem = rm_syncCreate("infoSem", 0, 0);
    auto discard = [&] {
        if (sessSem > 0)
            rm_syncDelete(sessSem);
        if (infoSem > 0)
            rm_syncDelete(infoSem);
    };
    std::lock_guard guard(l.lifeLock);
    if (l.started) {
        discard();
        return S_NCPINVSTATE;
    }
    if (sessSem <= 0) {
        discard();
        return sessSem < 0 ? sessSem : std::int16_t{S_INSUFFNETRES};
    }
    // Without "infoSem" the transport's caches stay guarded by its mutex.
    tcpSetInfoLock(infoSem);
    TransportStart (*const starts[])() = {startLocal, startNamedPipes, startTcp};
    std::string section; // one buffer for every name tried
    for (std::size_t i = 0; i < l.transports.size(); ++i) {
        TransportEntry& t = l.transports[i];
        t = TransportEntry{};
        t.start = starts[i]();
        for (const char* name : t.start.names) {
            section.assign(name).append(" Configuration");
            if (iniSectionExists(section.c_str())) {
                t.section = section;
                break;
            }
        }
        if (!t.start.canRun)
            continue;
        // Without a section of its own the transport runs with its defaults.
        if (t.section.empty()) {
            t.enabled = t.start.ops->configure("", t.note) == 0;
        } else if (iniYesNo(t.section.c_str(), "Enabled") == std::optional<bool>(false)) {
            t.enabled = false;
        } else {
            t.enabled = t.start.ops->configure(t.section.c_str(), t.note) == 0;
        }
    }
    if (hooks().sysInit() != 0) {
        // Leave nothing behind, so that a later n_init can try again.
        stopTransports();
        tcpSetInfoLock(-1);
        rm_syncDelete(sessSem);
        return S_NCPENCERROR;
    }
    {
        std::lock_guard guard(l.listLock);
        l.sessSem = sessSem;
    }
    l.started = true;
    return S_OKAY;
}

ZVK_EXPORT int16_t n_term(void)
{
    Layer& l = layer();
    std::lock_guard guard(l.lifeLock);
    if (!l.started)
        return S_OKAY;
    {
        // A login under way from now on does not link its record.
        SessLock lock;
        ++l.generation;
    }
    for (;;) {
        Conn* c = nullptr;
        bool closeNow = false;
        {
            SessLock lock;
            c = l.head;
            if (c)
                closeNow = detachLocked(c);
        }
        if (!c)
            break;
        if (closeNow)
            closeConnection(c);
    }
    stopTransports();
    tcpSetInfoLock(-1);
    {
        std::lock_guard guard(l.listLock);
        rm_syncDelete(l.sessSem);
        l.sessSem = -1;
    }
    hooks().sysTerm();
    l.started = false;
    return S_OKAY;
}

ZVK_EXPORT int16_t n_login(const char* alias, void** connection)
{
    if (!layer().started)
        return S_NCPINVSTATE;
    if (!connection)
        return S_INVSESSID;
    *connection = nullptr;
    if (!alias || !*alias)
        return S_INVSVRNAME;
    return static_cast<int16_t>(login(alias, connection));
}

ZVK_EXPORT int16_t n_logout(void* connection)
{
    if (!layer().started)
        return S_NCPINVSTATE;
    if (!connection)
        return S_INVSESSID;
    Conn* c = nullptr;
    bool closeNow = false;
    {
        SessLock lock;
        c = findLocked(connection);
        if (c)
            closeNow = detachLocked(c);
    }
    if (!c)
        return S_INVSESSID; // not an open connection (or closed already)
    if (closeNow)
        closeConnection(c);
    return S_OKAY;
}

ZVK_EXPORT int16_t n_trans(const void* request, uint32_t length, void** reply, uint32_t* replyLength, void* connection)
{
    if (reply)
        *reply = nullptr;
    if (replyLength)
        *replyLength = 0;
    if (!layer().started)
        return S_NCPINVSTATE;
    if (!connection || !reply || !replyLength)
        return S_INVSESSID;
    Conn* c = nullptr;
    {
        SessLock lock;
        c = findLocked(connection);
        if (!c)
            return S_INVSESSID;
        if (c->busy != 0)
            return S_SESSINUSE;
        if (!c->handle)
            return S_SESDISCON;
        c->busy = 1;
        c->active = true;
    }
    return static_cast<int16_t>(exchange(c, request, length, reply, replyLength));
}

ZVK_EXPORT int16_t n_setTimeout(void* connection, uint16_t value)
{
    return withConnection(connection, [&](Conn& c) { c.timeout = value; });
}

ZVK_EXPORT int16_t n_getTimeout(void* connection, uint16_t* value)
{
    return withConnection(connection, [&](Conn& c) {
        if (value)
            *value = c.timeout;
    });
}

ZVK_EXPORT int16_t n_getRemoteSysType(void* connection, uint16_t* type)
{
    return withConnection(connection, [&](Conn& c) {
        if (type)
            *type = c.remoteSysType;
    });
}

ZVK_EXPORT int16_t n_getNumTransports(uint32_t* count)
{
    if (count)
        *count = 3;
    return S_OKAY;
}

ZVK_EXPORT int16_t n_getTransportData(uint32_t index, TRANSPORT_INFO* info)
{
    const auto& facts = transportFacts();
    if (index >= facts.size() || !info)
        return S_NINTERR;
    std::memset(info, 0, sizeof *info);
    copyText(info->name, sizeof info->name, facts[index].displayName);
    Layer& l = layer();
    std::lock_guard guard(l.lifeLock);
    if (l.started) {
        copyText(info->note, sizeof info->note, l.transports[index].note);
        info->enabled = l.transports[index].enabled ? 1 : 0;
    }
    return S_OKAY;
}

} // extern "C"
