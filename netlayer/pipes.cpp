// The named-pipe transport ("Named Pipes"): frames over message-mode pipes,
// the frame's length in native byte order. Without a machine in the alias
// the server may be searched for in the network neighbourhood, on threads
// that try every server at once; the first connection wins.
#include "netlayer/pipes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "netlayer/frame.h"
#include "netlayer/settings.h"
#include "platform/netservers.h"
#include "platform/pipe.h"
#include "zkrm32.h"
#include "zvk_status.h"

namespace zvk::ncp {

namespace {

using platform::PipeConnect;
using platform::PipeHandle;

constexpr std::size_t kPiece = 65535;         // the largest piece of a body
constexpr std::size_t kMaxPipeName = 128;     // before the at sign
constexpr std::size_t kMaxMachineName = 15;   // after it
constexpr std::size_t kEnumPreferred = 28000; // bytes of one batch of names

struct PipesState {
    std::mutex lock; // guards section and uses
    std::string section;
    int uses = 0;
    std::once_flag nameOnce;
    std::string computerName;
};

PipesState& state()
{
    static PipesState s;
    return s;
}

const std::string& ownComputerName()
{
    PipesState& s = state();
    std::call_once(s.nameOnce, [&] {
        char buf[16] = {};
        std::uint32_t size = sizeof buf;
        if (rm_GetComputerName(buf, &size))
            s.computerName = buf;
    });
    return s.computerName;
}

struct PipeConn {
    PipeHandle pipe;
    PipeHandle second; // closed with the record when set
};

// A pipe folder that cannot be used is named on stderr, once per process.
void reportPipeRoot()
{
    static std::once_flag once;
    std::string problem;
    if (!platform::pipeRoot(&problem).empty())
        return;
    std::call_once(once, [&] { std::fprintf(stderr, "zvk: %s; named pipes cannot be used\n", problem.c_str()); });
}

// Connects to a pipe path text, waiting while the pipe is busy.
bool connectPath(const std::string& text, PipeHandle& out)
{
    const std::string path = platform::pipePathOf(text);
    if (path.empty()) {
        reportPipeRoot();
        return false;
    }
    for (;;) {
        switch (out.connect(path)) {
        case PipeConnect::Ok:
            return true;
        case PipeConnect::Busy:
            platform::pipeWaitBusy(path);
            continue;
        default:
            return false;
        }
    }
}

// The search of one discovery: shared by its threads under `lock`.
struct Search {
    std::mutex lock;
    std::string pipeName;
    bool found = false;
    PipeHandle handle;
    bool outOfMemory = false;
};

void tryServer(Search& search, const std::string& machine)
{
    {
        std::lock_guard guard(search.lock);
        if (search.found)
            return;
    }
    PipeHandle h;
    if (!connectPath(pipePathText(machine, search.pipeName), h))
        return;
    std::lock_guard guard(search.lock);
    if (!search.found) {
        search.found = true;
        search.handle = std::move(h);
    }
    // else: a later connection; it closes here.
}

// Starts one thread per item and waits for all of them.
template <typename Fn>
bool runThreads(const std::vector<std::string>& items, Fn fn)
{
    std::vector<std::thread> threads;
    bool ok = true;
    for (const std::string& item : items) {
        try {
            threads.emplace_back([&fn, item] { fn(item); });
        } catch (...) {
            ok = false;
            break;
        }
    }
    for (std::thread& t : threads)
        t.join();
    return ok;
}

void searchDomain(Search& search, const std::string& domain)
{
    std::size_t resume = 0;
    std::vector<std::string> batch;
    for (;;) {
        const platform::NetEnum rc = platform::enumNetServers(domain.c_str(), kEnumPreferred, resume, batch);
        if (rc == platform::NetEnum::Failed)
            return;
        if (!runThreads(batch, [&](const std::string& machine) { tryServer(search, machine); })) {
            std::lock_guard guard(search.lock);
            search.outOfMemory = true;
        }
        {
            std::lock_guard guard(search.lock);
            if (search.found)
                return;
        }
        if (rc != platform::NetEnum::MoreData)
            return;
    }
}

int discover(const std::string& pipeName, const std::string& domain, PipeHandle& out)
{
    Search search;
    search.pipeName = pipeName;
    if (!domain.empty()) {
        searchDomain(search, domain);
    } else {
        std::size_t resume = 0;
        std::vector<std::string> batch;
        for (;;) {
            const platform::NetEnum rc = platform::enumNetServers(nullptr, kEnumPreferred, resume, batch);
            if (rc == platform::NetEnum::Failed)
                return S_NINTERR;
            if (!runThreads(batch, [&](const std::string& d) { searchDomain(search, d); }))
                search.outOfMemory = true;
            if (search.found || rc != platform::NetEnum::MoreData)
                break;
        }
    }
    if (search.found) {
        out = std::move(search.handle);
        return S_OKAY;
    }
    return search.outOfMemory ? S_INSUFFNETRES : S_SVRUNAVAIL;
}

int pipesConfigure(const char* section, char* note)
{
    PipesState& s = state();
    {
        std::lock_guard guard(s.lock);
        s.section = section ? section : "";
    }
    const bool named = iniYesNo(section, "NamedServices").value_or(false);
    if (note)
        copyText(note, kDescribeSize, named ? "Name Services: Enabled" : "Name Services: Disabled");
    return 0;
}

void pipesTerm()
{
    PipesState& s = state();
    std::lock_guard guard(s.lock);
    if (s.uses > 0)
        --s.uses;
}

int pipesReceive(void* handle, void** body, Frame* frame)
{
    *body = nullptr;
    PipeConn& c = *static_cast<PipeConn*>(handle);
    std::uint8_t header[kFrameHeaderSize];
    bool more = false;
    const std::int64_t n = c.pipe.read(header, sizeof header, &more);
    if (n <= 0)
        return S_SESDISCON;
    // The header comes whole at the front of a message (its body may follow
    // in the same message).
    const auto h = n == static_cast<std::int64_t>(sizeof header)
                       ? decodeFrameHeader({header, sizeof header}, LengthOrder::Little)
                       : std::nullopt;
    if (!h)
        return S_INCOMPSERVER;
    if (h->length > kMaxBody)
        return S_SESDISCON; // never allocated; the connection is dropped
    setReceivedFrame(frame, h->length, h->kind);
    if (h->length == 0)
        return more ? S_INCOMPSERVER : S_OKAY;

    // The body's block grows as its bytes arrive (see BodyBlock).
    BodyBlock out(h->length, RM_TAG(RM_MOD_NCP_PIPE, __LINE__));
    while (!out.complete()) {
        std::size_t room = 0;
        std::uint8_t* to = out.room(&room);
        if (!to)
            return S_NOMEMORY;
        const std::int64_t got = c.pipe.read(to, std::min(room, kPiece), &more);
        if (got <= 0)
            return S_SESDISCON;
        out.filled(static_cast<std::size_t>(got));
    }
    if (more)
        return S_INCOMPSERVER; // a message reaching past the frame: the stream is out of step
    *body = out.release();
    return S_OKAY;
}

int pipesSend(void* handle, const void* body, const Frame* frame)
{
    PipeConn& c = *static_cast<PipeConn*>(handle);
    std::uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(header, frame->length, static_cast<FrameKind>(frame->kind), LengthOrder::Little);
    // The header as a message of its own, then the body in pieces; all of
    // them handed to the pipe together.
    const auto* data = static_cast<const std::uint8_t*>(body);
    const std::size_t length = data ? frame->length : 0;
    std::vector<PipeHandle::Message> messages;
    messages.reserve(1 + (length + kPiece - 1) / kPiece);
    messages.push_back({header, sizeof header});
    for (std::size_t sent = 0; sent < length; sent += kPiece)
        messages.push_back({data + sent, std::min(length - sent, kPiece)});
    return c.pipe.writeMessages(messages.data(), messages.size()) ? S_OKAY : S_SESDISCON;
}

void pipesClose(void** handle)
{
    if (!handle || !*handle)
        return;
    delete static_cast<PipeConn*>(*handle); // closes both handles
    *handle = nullptr;
}

int pipesErrorText(void*, char* text)
{
    if (text)
        copyText(text, kDescribeSize, "NONE");
    return 0;
}

int pipesOpen(void** handle, const char* alias)
{
    *handle = nullptr;
    const PipeTarget target = pipeTarget(alias);
    PipeHandle pipe;
    int rc = S_SVRUNAVAIL;
    if (!target.machine.empty()) {
        rc = connectPath(pipePathText(target.machine, target.name), pipe) ? S_OKAY : S_SVRUNAVAIL;
    } else {
        std::string section;
        {
            std::lock_guard guard(state().lock);
            section = state().section;
        }
        if (iniYesNo(section.c_str(), "NamedServices").value_or(false))
            rc = discover(target.name, iniValue(alias, "Domain").value_or(""), pipe);
        else
            rc = connectPath(pipePathText("", target.name), pipe) ? S_OKAY : S_SVRUNAVAIL;
    }
    if (rc != S_OKAY)
        return rc;
    auto* c = new (std::nothrow) PipeConn;
    if (!c)
        return S_INSUFFNETRES;
    c->pipe = std::move(pipe);
    *handle = c;
    return S_OKAY;
}

void pipesDescribe(const char* alias, char* text)
{
    std::string out = "Name: " + iniValue(alias, "Name").value_or(alias ? alias : "");
    if (const auto node = iniValue(alias, "Node"); node && !node->empty()) {
        out += ", Node: " + *node;
    } else {
        out += ", Node: not specified";
        if (const auto domain = iniValue(alias, "Domain"); domain && !domain->empty())
            out += ", Domain: " + *domain;
    }
    copyText(text, kDescribeSize, out);
}

const TransportOps kPipesOps{pipesConfigure, pipesTerm,      pipesReceive, pipesSend,
                             pipesClose,     pipesErrorText, pipesOpen,    pipesDescribe};

} // namespace

const TransportOps& pipesOps() { return kPipesOps; }

PipeTarget pipeTarget(const char* alias)
{
    const std::string text(alias ? alias : "");
    const std::size_t at = text.find('@');
    const bool hasMachine = at != std::string::npos && at + 1 < text.size();
    PipeTarget t;
    // The at sign names the machine only when "Node" does not; then the
    // whole alias is the pipe's name (unless "Name" gives one).
    bool machineAfterAt = false;
    if (const auto node = iniValue(alias, "Node"); node && !node->empty()) {
        t.machine = *node;
    } else if (hasMachine) {
        t.machine = text.substr(at + 1, kMaxMachineName);
        machineAfterAt = true;
    } else if (const char* env = rm_getenv("RNNAME"); env && *env) {
        t.machine = env;
    }
    if (const auto name = iniValue(alias, "Name"); name && !name->empty())
        t.name = *name;
    else if (machineAfterAt)
        t.name = text.substr(0, std::min(at, kMaxPipeName));
    else
        t.name = text;
    return t;
}

std::string pipePathText(const std::string& machine, const std::string& name)
{
    if (machine.empty() || sameText(machine.c_str(), ownComputerName().c_str()))
        return "\\\\.\\PIPE\\" + name;
    return "\\\\" + machine + "\\PIPE\\" + name;
}

TransportStart startNamedPipes()
{
    TransportStart t;
    t.ops = &kPipesOps;
    t.displayName = "Named Pipes";
    t.names = {"NP", "NT NP", "Named Pipes", "Pipes"};
    // Pipes on this computer and on a named machine need nothing more;
    // only discovery asks the neighbourhood, and fails by itself when it
    // cannot be asked.
    std::lock_guard guard(state().lock);
    ++state().uses;
    t.canRun = true;
    return t;
}

} // namespace zvk::ncp
