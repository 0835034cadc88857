#include "runtime/owned.h"
#include "devserver/contract.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "netlayer/frame.h"
#include "platform/byteorder.h"
#include "platform/system.h"
#include "rpc/codec/plcodec.h"
#include "runtime/pltypes.h"
#include "zvk_status.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kSymbolicQvrdm = 0x7FFF;
constexpr std::int16_t kSymbolicQvuapi = 0x7FFD;
constexpr std::size_t kPingMark = 4; // a ping packet starts with four zero bytes

using ListPtr = PlListPtr;

ListPtr newList()
{
    ListPtr l(pl_alloc());
    if (!l)
        throw std::bad_alloc();
    return l;
}

// The wire form of a connection: the native form (0) when the server
// announced its own kind of system, else the announced type (XDR).
std::uint16_t formOf(const ConnectionContext& ctx)
{
    return ctx.systemType == ncp::kNativeSystemType ? 0 : ctx.systemType;
}

// The other form, for replies coded wrongly on purpose. 148 selects XDR
// without the 16-bit range check.
std::uint16_t otherForm(std::uint16_t form) { return wire::isNative(form) ? ncp::kNativeSystemType : 0; }

bool isIntegerType(int type) { return (type >= PL_CHAR && type <= PL_ULONG) || type == PL_INT64 || type == PL_UINT64; }

bool isScalarItem(int type, int flags)
{
    return type != PL_STRING && type != PL_WSTRING && type != PL_BLOCK && type != PL_STRUCT && !(flags & PL_FLAG_ARRAY);
}

// Per-connection state, kept in the connection's user slot.
struct ConnState {
    std::optional<std::uint16_t> session;
    CharArrayFrame frame; // around a reply sent in pieces, until it is sent
};

ConnState& connState(ConnectionContext& ctx)
{
    if (auto* p = std::any_cast<std::shared_ptr<ConnState>>(&ctx.user))
        return **p;
    auto state = std::make_shared<ConnState>();
    ctx.user = state;
    return *state;
}

// Decodes a request body into `list` (empty). The native form is read where
// the body lies when it is aligned as the codec needs: the list references
// the body's bytes (valid while the call runs) and owns no block. Otherwise
// the codec gets a copy in an rm_getMem block, as it takes one.
std::int16_t unpackBody(PL_DATADESC* list, std::span<const std::uint8_t> body, std::uint16_t form)
{
    if (body.empty() || body.size() > UINT32_MAX)
        return wire::kMalformed;
    const auto length = static_cast<std::uint32_t>(body.size());
    if (wire::isNative(form) && reinterpret_cast<std::uintptr_t>(body.data()) % 8 == 0) {
        const std::int16_t rc = wire::unpack(list, const_cast<std::uint8_t*>(body.data()), length, form);
        if (rc == S_OKAY)
            list->owned = nullptr; // the body is the caller's
        return rc;
    }
    void* block = rm_getMem(length, nullptr, RM_MEM_PLAIN, nullptr, 0);
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, body.data(), body.size());
    const std::int16_t rc = wire::unpack(list, block, length, form);
    if (rc != S_OKAY)
        rm_freeMemory(block, nullptr);
    return rc;
}

// The inputs of a recorded request body that decoded (its first two items
// are the module and function): the values the call saw.
std::vector<Value> inputsOf(const std::uint8_t* body, std::uint32_t size, std::uint16_t form)
{
    ListPtr list = newList();
    if (unpackBody(list.get(), {body, size}, form) != S_OKAY)
        return {};
    pl_seek(list.get(), 0, 0);
    pl_del(list.get());
    pl_del(list.get());
    pl_seek(list.get(), 0, 0);
    return valuesOf(list.get());
}

// Puts [status, result] before the list's first item and packs it.
std::int16_t packReply(PL_DATADESC* list, std::int16_t status, std::int16_t result, std::uint16_t form,
                       std::vector<std::uint8_t>& out)
{
    pl_seek(list, 0, 0);
    std::int16_t rc = pl_put(list, PL_SHORT, 0, &status, 0);
    if (rc == S_OKAY)
        rc = pl_put(list, PL_SHORT, 0, &result, 0);
    void* body = nullptr;
    std::uint32_t length = 0;
    if (rc == S_OKAY)
        rc = wire::pack(list, form, &body, &length);
    if (rc != S_OKAY)
        return rc;
    const auto* b = static_cast<const std::uint8_t*>(body);
    out.assign(b, b + length);
    rm_freeMemory(body, nullptr);
    return S_OKAY;
}

// Codes [status, result, outputs...] (outputs only with status 0). Outputs
// that cannot be packed (say an int out of the 16-bit range in XDR) are
// answered with the packing status instead.
std::vector<std::uint8_t> encodeReply(std::int16_t status, std::int16_t result, PL_DATADESC* outputs,
                                      std::uint16_t form)
{
    std::vector<std::uint8_t> out;
    std::int16_t rc = S_OKAY;
    if (outputs && status == 0) {
        rc = packReply(outputs, status, result, form, out);
        if (rc == S_OKAY)
            return out;
        status = rc;
        result = 0;
    }
    ListPtr bare = newList();
    if (packReply(bare.get(), status, result, form, out) != S_OKAY)
        throw std::bad_alloc(); // two shorts fail to pack only without memory
    return out;
}

// A reply whose first output is a block of at least this many bytes is sent
// with the block's bytes where they lie (native form).
constexpr std::uint32_t kSpliceBlockAt = 64 * 1024;

// What the pieces of a spliced reply point into, let go once it is sent.
struct SplicedReply {
    ListPtr outputs; // holds the block
    void* packed = nullptr;
    SplicedReply(const SplicedReply&) = delete;
    SplicedReply& operator=(const SplicedReply&) = delete;
    explicit SplicedReply(ListPtr list) : outputs(std::move(list)) {}
    ~SplicedReply() { rm_freeMemory(packed, nullptr); }
};

// The native reply [status 0, result, outputs...] whose first output is a
// large block, in three pieces: the codec packs the reply with the block cut
// to its length modulo 8 (every later item keeps its alignment, none being
// aligned to more), and the pieces are that body up to the block's bytes
// (with the block's real length put in), the block where it lies, and the
// rest of that body. False, with the list as it was, for any other reply
// (or one the codec refuses: the caller packs it as usual and reports why).
bool spliceBlockReply(ListPtr& outputs, std::int16_t result, std::vector<std::span<const std::uint8_t>>& parts,
                      std::shared_ptr<const void>& keep)
{
    PL_NODE* const block = outputs->first;
    if (!block || block->type != PL_BLOCK || (block->flags & (PL_FLAG_ARRAY | PL_FLAG_NOVALUE)) || !block->value.ptr ||
        block->length < kSpliceBlockAt)
        return false;
    // Status and result are an item word and a short each; the block's item
    // word and length follow them, then padding to the block's alignment.
    constexpr std::size_t kWordAt = 8, kLengthAt = 10;
    const std::size_t align = pltypes::alignment(PL_BLOCK);
    const std::size_t valueAt = (kLengthAt + 4 + align - 1) / align * align;
    const std::uint32_t length = block->length;
    const std::uint32_t cut = length % 8;
    const std::int16_t head[2] = {0, result};
    void* packed = nullptr;
    std::uint32_t packedLength = 0;
    block->length = cut;
    const std::int16_t rc = wire::pack(outputs.get(), 0, &packed, &packedLength, head, 2);
    block->length = length;
    if (rc != S_OKAY)
        return false;
    auto* p = static_cast<std::uint8_t*>(packed);
    // The layout is checked, not assumed: a body that does not hold the cut
    // block where expected is packed as usual.
    if (packedLength < valueAt + cut || platform::LittleEndian::load16(p + kWordAt) != PL_BLOCK ||
        platform::LittleEndian::load32(p + kLengthAt) != cut ||
        (cut && std::memcmp(p + valueAt, block->value.ptr, cut) != 0)) {
        rm_freeMemory(packed, nullptr);
        return false;
    }
    platform::LittleEndian::store32(p + kLengthAt, length);
    auto spliced = std::make_shared<SplicedReply>(std::move(outputs));
    spliced->packed = packed;
    parts.clear();
    parts.emplace_back(p, valueAt);
    parts.emplace_back(static_cast<const std::uint8_t*>(block->value.ptr), length);
    parts.emplace_back(p + valueAt + cut, packedLength - valueAt - cut);
    keep = std::move(spliced);
    return true;
}

} // namespace

CharArrayFrame charArrayReplyFrame(std::int16_t result, std::uint32_t length, std::uint16_t form)
{
    // An empty array travels as an item without a value: no count.
    const bool value = length != 0;
    const auto arrayWord =
        static_cast<std::uint16_t>(PL_CHAR | (value ? PL_FLAG_ARRAY : PL_FLAG_ARRAY | PL_FLAG_NOVALUE) << 8);
    CharArrayFrame frame;
    std::uint8_t* h = frame.head;
    if (wire::isNative(form)) {
        // Item words and values little-endian, one after the other; a char
        // array is neither padded nor aligned; the body ends with a 0 word.
        using platform::LittleEndian;
        const std::uint16_t words[] = {PL_SHORT, 0, PL_SHORT, static_cast<std::uint16_t>(result), arrayWord};
        for (const std::uint16_t w : words) {
            LittleEndian::store16(h, w);
            h += 2;
        }
        if (value) {
            LittleEndian::store32(h, length);
            h += 4;
        }
        frame.tail[0] = frame.tail[1] = 0;
        frame.tailSize = 2;
    } else {
        // XDR: every word a 4-byte unit (shorts sign-extended), the bytes
        // padded to a multiple of four, then the end word.
        using platform::BigEndian;
        const std::uint32_t units[] = {PL_SHORT, 0, PL_SHORT,
                                       static_cast<std::uint32_t>(static_cast<std::int32_t>(result)), arrayWord};
        for (const std::uint32_t u : units) {
            BigEndian::store32(h, u);
            h += 4;
        }
        if (value) {
            BigEndian::store32(h, length);
            h += 4;
        }
        const std::uint32_t padding = (4 - length % 4) % 4;
        std::memset(frame.tail, 0, sizeof frame.tail);
        frame.tailSize = static_cast<std::uint8_t>(padding + 4);
    }
    frame.headSize = static_cast<std::uint8_t>(h - frame.head);
    return frame;
}

// ---------------------------------------------------------------------------
// Values

std::optional<std::int64_t> Value::integer() const
{
    if (!isIntegerType(type) || !isScalarItem(type, flags) || !hasValue())
        return std::nullopt;
    const PL_TYPEINFO* ti = pl_getTypeInfo(type);
    if (!ti || bytes.size() != ti->size)
        return std::nullopt;
    const std::uint8_t* p = bytes.data();
    switch (type) {
    case PL_CHAR: {
        std::int8_t v;
        std::memcpy(&v, p, 1);
        return v;
    }
    case PL_UCHAR: {
        std::uint8_t v;
        std::memcpy(&v, p, 1);
        return v;
    }
    case PL_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case PL_WCHAR:
    case PL_USHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case PL_INT:
    case PL_LONG: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case PL_UINT:
    case PL_ULONG: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case PL_INT64: {
        std::int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    case PL_UINT64: {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return static_cast<std::int64_t>(v);
    }
    default:
        return std::nullopt;
    }
}

std::string Value::text() const
{
    if (type != PL_STRING && !(type == PL_CHAR && (flags & PL_FLAG_ARRAY)))
        return {};
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

std::span<const std::uint8_t> nextValueBytes(PL_DATADESC* list, std::uint8_t (&scratch)[16])
{
    int type = 0, flags = 0;
    std::uint32_t size = 0;
    pl_peek(list, &type, nullptr, &flags, &size);
    const bool value = !(flags & PL_FLAG_NOVALUE);
    if (isScalarItem(type, flags)) {
        std::memset(scratch, 0, sizeof scratch);
        pl_get(list, scratch);
        return value ? std::span<const std::uint8_t>(scratch, std::min<std::size_t>(size, sizeof scratch))
                     : std::span<const std::uint8_t>();
    }
    const void* p = nullptr;
    pl_get(list, &p);
    return p && value ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), size)
                      : std::span<const std::uint8_t>();
}

std::vector<Value> valuesOf(PL_DATADESC* list)
{
    std::vector<Value> values;
    if (!list)
        return values;
    PL_NODE* const start = list->cursor;
    while (list->cursor) {
        Value v;
        PL_ITEM* desc = nullptr;
        pl_peek(list, &v.type, &desc, &v.flags, nullptr);
        if (desc) {
            const std::uint16_t n = list->cursor->descCount;
            v.descriptors.assign(desc, desc + n);
        }
        std::uint8_t scratch[16];
        const std::span<const std::uint8_t> bytes = nextValueBytes(list, scratch);
        v.bytes.assign(bytes.begin(), bytes.end());
        values.push_back(std::move(v));
    }
    list->cursor = start;
    return values;
}

const std::vector<Value>& Values::get() const
{
    if (!decoded_) {
        decoded_ = true;
        if (list_) {
            PL_NODE* const cursor = list_->cursor;
            list_->cursor = first_;
            values_ = valuesOf(list_);
            list_->cursor = cursor;
        }
    }
    return values_;
}

std::optional<LoginRequest> LoginRequest::parse(const std::vector<Value>& in)
{
    if (in.size() < 3 || in[0].type != PL_STRING || in[1].type != PL_STRING ||
        (in[2].type != PL_SHORT && in[2].type != PL_USHORT) || !in[2].integer())
        return std::nullopt;
    LoginRequest r;
    r.user = in[0].text();
    r.password = in[1].text();
    r.proposed = static_cast<std::uint16_t>(*in[2].integer());
    auto textAt = [&](std::size_t i) { return i < in.size() ? in[i].text() : std::string(); };
    r.computer = textAt(3);
    if (in.size() > 4 && in[4].type == PL_BLOCK)
        r.adapters = in[4].bytes;
    if (in.size() > 5)
        r.adapterCount = in[5].integer().value_or(0);
    r.windowsUser = textAt(6);
    r.program = textAt(7);
    r.clientInfo = textAt(8);
    return r;
}

// ---------------------------------------------------------------------------
// The shared state

struct RpcServer::Core {
    struct FaultEntry {
        CallFault fault;
        int remaining;
    };

    bool keepRecords = true;  // set once, before the first request
    mutable std::mutex mutex; // guards everything below
    mutable std::condition_variable changed;
    std::map<std::string, std::int16_t, std::less<>> modules{{"_qvrdm", kQvrdm}, {"_qvuapi", kQvuapi}};
    std::int16_t nextModule = 3;
    // Shared with the calls running them, so that a replacement or removal
    // while one runs leaves that one intact (and no call copies a handler).
    std::map<std::pair<std::int16_t, std::int16_t>, std::shared_ptr<const FunctionHandler>> handlers;
    LoginHook loginHook;
    std::deque<LoginAnswer> loginQueue;
    LoginAnswer loginDefault;

    // The next queued login answer, else the default one.
    LoginAnswer nextLoginAnswer()
    {
        std::lock_guard lock(mutex);
        if (loginQueue.empty())
            return loginDefault;
        LoginAnswer answer = loginQueue.front();
        loginQueue.pop_front();
        return answer;
    }
    std::vector<FaultEntry> faults;
    std::map<std::pair<std::int16_t, std::int16_t>, std::deque<std::int16_t>> queuedResults;
    std::atomic<bool> anyFaults{false}; // faults is not empty: read without the mutex
    // A request as recorded: its inputs are decoded from the body the
    // development server kept of the frame (shared with that record) when
    // they are first read, not on every call.
    struct KeptRequest {
        Request request;
        std::shared_ptr<const std::uint8_t> body; // inputs not decoded yet: [module, function, inputs...]
        std::uint32_t size = 0;
        std::uint16_t form = 0;
    };
    std::vector<KeptRequest> requests;
    std::map<std::int16_t, ReleaseCount> releases;
    std::vector<ModuleEvent> moduleEvents;

    std::vector<std::uint8_t> handle(ConnectionContext& ctx, std::span<const std::uint8_t> body);

private:
    std::optional<CallFault> takeFault(std::optional<std::int16_t> module, std::optional<std::int16_t> function);
    void record(Request r, std::shared_ptr<const std::uint8_t> body = {}, std::uint32_t size = 0,
                std::uint16_t form = 0);
    void dispatch(const Call& call, ConnState& conn, Reply& reply);
    void moduleZero(const Call& call, ConnState& conn, Reply& reply);
};

std::optional<CallFault> RpcServer::Core::takeFault(std::optional<std::int16_t> module,
                                                    std::optional<std::int16_t> function)
{
    // Faults are injected before the requests they are meant for, so a
    // request that starts after the injection sees the flag set.
    if (!anyFaults.load(std::memory_order_acquire))
        return std::nullopt;
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        const CallFault& f = it->fault;
        if (f.module && f.module != module)
            continue;
        if (f.function && f.function != function)
            continue;
        const CallFault taken = f;
        if (it->remaining > 0 && --it->remaining == 0)
            faults.erase(it);
        anyFaults.store(!faults.empty(), std::memory_order_release);
        return taken;
    }
    return std::nullopt;
}

void RpcServer::Core::record(Request r, std::shared_ptr<const std::uint8_t> body, std::uint32_t size,
                             std::uint16_t form)
{
    if (!keepRecords)
        return;
    std::lock_guard lock(mutex);
    requests.push_back({std::move(r), std::move(body), size, form});
    changed.notify_all();
}

std::vector<std::uint8_t> RpcServer::Core::handle(ConnectionContext& ctx, std::span<const std::uint8_t> body)
{
    const std::uint16_t form = formOf(ctx);
    ConnState& conn = connState(ctx);

    Request req;
    req.connection = ctx.id;
    req.session = conn.session;

    // Applies the fault due (if any) to a reply produced by `make`.
    auto answer = [&](std::optional<std::int16_t> module, std::optional<std::int16_t> function, auto&& make) {
        const std::optional<CallFault> fault = takeFault(module, function);
        if (fault && fault->kind == CallFaultKind::Drop)
            throw std::runtime_error("fault: connection dropped");
        if (fault && fault->kind == CallFaultKind::Status)
            return encodeReply(fault->status, 0, nullptr, form);
        std::vector<std::uint8_t> reply =
            make(fault && fault->kind == CallFaultKind::WrongForm ? otherForm(form) : form, fault.has_value());
        if (fault && fault->kind == CallFaultKind::Truncate)
            reply.resize(std::min<std::size_t>(reply.size(), fault->keep.value_or(reply.size() / 2)));
        if (fault && fault->kind == CallFaultKind::Delay)
            platform::sleepMs(fault->ms);
        return reply;
    };

    const bool ping =
        body.size() >= kPingMark && std::all_of(body.begin(), body.begin() + kPingMark, [](auto b) { return b == 0; });
    if (ping) {
        req.ping = true;
        record(std::move(req));
        return answer(std::nullopt, std::nullopt,
                      [&](std::uint16_t, bool) { return std::vector<std::uint8_t>(body.begin(), body.end()); });
    }

    ListPtr list = newList();
    std::int16_t rc = unpackBody(list.get(), body, form);
    // The head: module id and function number, both shorts.
    for (std::int16_t* head : {&req.module, &req.function}) {
        if (rc != S_OKAY)
            break;
        int type = 0, flags = 0;
        pl_peek(list.get(), &type, nullptr, &flags, nullptr);
        if (type != PL_SHORT || flags != 0)
            rc = wire::kMalformed;
        else
            pl_get(list.get(), head);
    }
    if (rc != S_OKAY) {
        req.decodeStatus = rc;
        req.module = req.function = 0;
        record(std::move(req));
        return answer(std::nullopt, std::nullopt,
                      [&](std::uint16_t f, bool) { return encodeReply(wire::kMalformed, 0, nullptr, f); });
    }
    pl_seek(list.get(), 0, 0);
    pl_del(list.get());
    pl_del(list.get());
    pl_seek(list.get(), 0, 0);

    Call call;
    call.connection = ctx.id;
    call.systemType = ctx.systemType;
    call.native = wire::isNative(form);
    call.module = req.module;
    call.function = req.function;
    call.session = conn.session;
    call.inputs = list.get();
    call.values = Values(list.get());
    if (keepRecords) {
        // The inputs are read from the server's copy of the body when the
        // records are read; without one, now.
        std::shared_ptr<const std::uint8_t> kept = std::move(ctx.recordedBody);
        if (!kept)
            req.inputs = call.values.get();
        record(std::move(req), std::move(kept), static_cast<std::uint32_t>(body.size()), form);
    }

    return answer(call.module, call.function, [&](std::uint16_t f, bool faulted) {
        ListPtr outputs = newList();
        Reply reply;
        reply.outputs = outputs.get();
        dispatch(call, conn, reply);
        if (reply.outputParts.empty() && !faulted && reply.status == 0 && wire::isNative(f) &&
            spliceBlockReply(outputs, reply.result, ctx.replyParts, ctx.replyKeep))
            return std::vector<std::uint8_t>{};
        if (!reply.outputParts.empty()) {
            std::uint64_t total = 0;
            for (const auto& p : reply.outputParts)
                total += p.size();
            if (!faulted && reply.status == 0 && pl_count(outputs.get()) == 0 &&
                reply.outputParts.size() <= Reply::kMaxOutputParts && total <= UINT32_MAX) {
                // Sent from where the pieces lie, between the reply's head
                // and tail.
                conn.frame = charArrayReplyFrame(reply.result, static_cast<std::uint32_t>(total), f);
                ctx.replyParts.clear();
                ctx.replyParts.emplace_back(conn.frame.head, conn.frame.headSize);
                ctx.replyParts.insert(ctx.replyParts.end(), reply.outputParts.begin(), reply.outputParts.end());
                ctx.replyParts.emplace_back(conn.frame.tail, conn.frame.tailSize);
                ctx.replyKeep = std::move(reply.keep);
                return std::vector<std::uint8_t>{};
            }
            std::vector<std::uint8_t> joined;
            joined.reserve(static_cast<std::size_t>(total));
            for (const auto& p : reply.outputParts)
                joined.insert(joined.end(), p.begin(), p.end());
            pl_put(outputs.get(), PL_CHAR, PL_FLAG_ARRAY | PL_FLAG_COPY, joined.empty() ? nullptr : joined.data(),
                   static_cast<std::uint32_t>(joined.size()));
        }
        return encodeReply(reply.status, reply.result, outputs.get(), f);
    });
}

void RpcServer::Core::dispatch(const Call& call, ConnState& conn, Reply& reply)
{
    std::shared_ptr<const FunctionHandler> handler;
    {
        std::lock_guard lock(mutex);
        if (const auto q = queuedResults.find({call.module, call.function});
            q != queuedResults.end() && !q->second.empty()) {
            reply.result = q->second.front();
            q->second.pop_front();
            return;
        }
        if (const auto it = handlers.find({call.module, call.function}); it != handlers.end())
            handler = it->second;
    }
    if (handler) {
        (*handler)(call, reply);
        return;
    }
    if (call.module == 0 && (call.function >= 0 && call.function <= 5)) {
        moduleZero(call, conn, reply);
        return;
    }
    reply.status = S_RPCINVFCN;
}

void RpcServer::Core::moduleZero(const Call& call, ConnState& conn, Reply& reply)
{
    const std::vector<Value>& in = call.values;
    switch (call.function) {
    case 0: { // login
        const std::optional<LoginRequest> login = LoginRequest::parse(in);
        if (!login) {
            reply.result = S_INVPARM;
            return;
        }
        LoginHook hook;
        {
            std::lock_guard lock(mutex);
            hook = loginHook;
        }
        const LoginAnswer ans = hook ? hook(*login, call) : nextLoginAnswer();
        const std::uint16_t session = ans.session.value_or(login->proposed);
        reply.result = ans.result;
        reply.addShort(static_cast<std::int16_t>(session));
        if (ans.result == 0)
            conn.session = session;
        return;
    }
    case 1: // logout
        conn.session.reset();
        return;
    case 2:
    case 4: { // load and attach by name: both answer the module number
        if (in.empty() || in[0].type != PL_STRING) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(mutex);
        const std::string name = in[0].text();
        std::int16_t number = -1;
        if (const auto it = modules.find(name); it != modules.end())
            number = it->second;
        if (number < 0)
            reply.result = S_NOEM;
        else
            reply.addShort(number);
        if (keepRecords)
            moduleEvents.push_back({conn.session, call.function, name, number, reply.result});
        return;
    }
    case 3:
    case 5: { // detach (5) and unload (3)
        const std::optional<std::int64_t> number = in.empty() ? std::nullopt : in[0].integer();
        if (!number) {
            reply.result = S_INVPARM;
            return;
        }
        std::lock_guard lock(mutex);
        const auto module = static_cast<std::int16_t>(*number);
        ReleaseCount& count = releases[module];
        ++(call.function == 5 ? count.stepOne : count.stepTwo);
        if (keepRecords)
            moduleEvents.push_back({conn.session, call.function, {}, module, 0});
        return;
    }
    default:
        reply.status = S_RPCINVFCN;
    }
}

// ---------------------------------------------------------------------------
// RpcServer

RpcServer::RpcServer(DevServer& server) : core_(std::make_shared<Core>())
{
    core_->keepRecords = server.options().keepRecords;
    server.setHandler(
        [core = core_](ConnectionContext& ctx, std::span<const std::uint8_t> body) { return core->handle(ctx, body); });
}

std::int16_t RpcServer::addModule(const std::string& name, std::int16_t number)
{
    std::lock_guard lock(core_->mutex);
    if (const auto it = core_->modules.find(name); it != core_->modules.end()) {
        if (number != 0 && number != it->second)
            throw std::invalid_argument("module " + name + " already has another number");
        return it->second;
    }
    auto taken = [&](std::int16_t n) {
        return std::any_of(core_->modules.begin(), core_->modules.end(), [n](const auto& m) { return m.second == n; });
    };
    auto reserved = [](std::int16_t n) { return n <= 0 || n == kSymbolicQvrdm || n == kSymbolicQvuapi; };
    if (number == 0) {
        number = core_->nextModule;
        while (reserved(number) || taken(number)) {
            if (number == INT16_MAX)
                throw std::invalid_argument("no free module number");
            ++number;
        }
        core_->nextModule = static_cast<std::int16_t>(number < INT16_MAX ? number + 1 : number);
    } else if (reserved(number) || taken(number)) {
        throw std::invalid_argument("module number " + std::to_string(number) + " cannot be used");
    }
    core_->modules.emplace(name, number);
    return number;
}

std::int16_t RpcServer::moduleNumber(std::string_view name) const
{
    std::lock_guard lock(core_->mutex);
    const auto it = core_->modules.find(name);
    return it == core_->modules.end() ? -1 : it->second;
}

void RpcServer::on(std::int16_t module, std::int16_t function, FunctionHandler handler)
{
    std::lock_guard lock(core_->mutex);
    if (handler)
        core_->handlers[{module, function}] = std::make_shared<const FunctionHandler>(std::move(handler));
    else
        core_->handlers.erase({module, function});
}

std::int16_t RpcServer::on(const std::string& moduleName, std::int16_t function, FunctionHandler handler)
{
    const std::int16_t number = addModule(moduleName);
    on(number, function, std::move(handler));
    return number;
}

void RpcServer::setLoginHook(LoginHook hook)
{
    std::lock_guard lock(core_->mutex);
    core_->loginHook = std::move(hook);
}

void RpcServer::queueLoginAnswers(std::vector<LoginAnswer> answers)
{
    std::lock_guard lock(core_->mutex);
    core_->loginQueue.insert(core_->loginQueue.end(), answers.begin(), answers.end());
}

void RpcServer::setLoginAnswer(LoginAnswer answer)
{
    std::lock_guard lock(core_->mutex);
    core_->loginDefault = answer;
}

LoginAnswer RpcServer::takeLoginAnswer() { return core_->nextLoginAnswer(); }

void RpcServer::injectFault(CallFault fault, int calls)
{
    if (calls <= 0 && calls != kEveryCall)
        return;
    std::lock_guard lock(core_->mutex);
    core_->faults.push_back({fault, calls});
    core_->anyFaults.store(true, std::memory_order_release);
}

void RpcServer::queueResults(std::int16_t module, std::int16_t function, std::vector<std::int16_t> results)
{
    std::lock_guard lock(core_->mutex);
    auto& queue = core_->queuedResults[{module, function}];
    queue.insert(queue.end(), results.begin(), results.end());
}

void RpcServer::clearFaults()
{
    std::lock_guard lock(core_->mutex);
    core_->faults.clear();
    core_->anyFaults.store(false, std::memory_order_release);
}

std::vector<Request> RpcServer::requests() const
{
    std::lock_guard lock(core_->mutex);
    std::vector<Request> out;
    out.reserve(core_->requests.size());
    for (Core::KeptRequest& k : core_->requests) {
        if (k.body) {
            k.request.inputs = inputsOf(k.body.get(), k.size, k.form);
            k.body.reset();
        }
        out.push_back(k.request);
    }
    return out;
}

std::map<std::int16_t, ReleaseCount> RpcServer::releases() const
{
    std::lock_guard lock(core_->mutex);
    return core_->releases;
}

std::vector<ModuleEvent> RpcServer::moduleEvents() const
{
    std::lock_guard lock(core_->mutex);
    return core_->moduleEvents;
}

void RpcServer::clearRecords()
{
    std::lock_guard lock(core_->mutex);
    core_->requests.clear();
    core_->releases.clear();
    core_->moduleEvents.clear();
}

bool RpcServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(core_->mutex);
    return core_->changed.wait_for(lock, timeout, [&] { return core_->requests.size() >= n; });
}

} // namespace zvk::dev
