/*
 * Answers the newer "_qvrdm" functions from one shared State whose mutex every handler and setter
 * takes. install registers each (function, body) pair from bodies() as a container handler that
 * locks the mutex and runs the body. A body reads the request fields in order from ContainerArgs,
 * writes the reply to CRpcContainer and returns 0 or S_NODB. Opening (135) adds a handle to the
 * open set, and every handle-based call goes through byHandle, which accepts only handles in that
 * set. The handlers hold a shared_ptr to the state, so it lives as long as they do.
 */
#include "devserver/rdm_newer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "devserver/container_call.h"
#include "zvk_status.h"

namespace zvk::dev {

struct RdmNewerModule::State {
    std::mutex mutex;
    std::vector<Database> databases;
    // An entry is created with value 0 the first time function 136 names the session.
    std::map<std::uint16_t, std::uint32_t> autoFieldFlags; // per session
    std::set<std::uint32_t> open;                          // handles answered by 135
    // Function 135 adds handles here and never removes them; function 149 lists them per session.
    std::uint32_t tasks = 2;
};

namespace {

using State = RdmNewerModule::State;
using Database = RdmNewerModule::Database;

constexpr std::uint16_t kServerId = 7;

// Zero-filled record of size bytes, with the id in native byte order in bytes 0–7 and the name
// from byte 8. The name is cut to size - 9 bytes so at least one zero byte follows it; a 112-byte
// record holds up to 103 name characters. Size must be at least 9; callers pass 96, 112, 224 and
// 26064.
std::vector<std::uint8_t> recordOf(std::uint64_t id, const std::string& name, std::size_t size)
{
    std::vector<std::uint8_t> r(size, 0);
    std::memcpy(r.data(), &id, sizeof id);
    std::memcpy(r.data() + 8, name.data(), std::min(name.size(), size - 9));
    return r;
}

// [count] and, when the room holds them all, the records.
void answerList(CRpcContainer& out, std::uint32_t room, const std::vector<std::vector<std::uint8_t>>& records,
                std::int32_t size)
{
    // The count is written whatever the room. The records follow only when the room is nonzero and
    // all of them fit: a room of 1 with 2 tasks gives a count of 2 and no records.
    out.Put(static_cast<std::uint32_t>(records.size()));
    if (room == 0 || records.empty() || records.size() > room)
        return;
    std::vector<std::uint8_t> all;
    for (const auto& r : records)
        all.insert(all.end(), r.begin(), r.end());
    out.PutBytes(all.data(), size, static_cast<std::int32_t>(records.size()));
}

// The database an opened handle names, or null.
const Database* byHandle(const State& st, std::uint32_t handle)
{
    // The low 16 bits are the database's place counted from 1, and the high 16 bits are the
    // session; session 3 with the second database is 0x00030002. A handle not answered by 135 is
    // refused even if its place exists.
    const std::uint32_t index = handle & 0xFFFFu;
    if (!st.open.count(handle) || index == 0 || index > st.databases.size())
        return nullptr;
    return &st.databases[index - 1];
}

using Body = std::function<std::int16_t(State&, const Call&, ContainerArgs&, CRpcContainer&)>;

// A value of the database named by the request's handle.
template <class T>
Body valueOf(T (*pick)(const Database&))
{
    // Reads the handle and puts the picked field with its own type T, so 137 answers a u16 and 141
    // a u64.
    return [pick](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const Database* db = byHandle(st, in.get<std::uint32_t>());
        if (!db)
            return S_NODB;
        out.Put(pick(*db));
        return 0;
    };
}

Body taskList(std::int32_t size)
{
    return [size](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        // The session and the trailing long are read only to step past them; the room decides
        // whether records follow.
        in.get<std::uint16_t>();
        const auto room = in.get<std::uint32_t>();
        in.get<std::int32_t>();
        std::vector<std::vector<std::uint8_t>> records;
        // Tasks are numbered from 1 and named "task N"; a task count of 0 gives a count of 0 and
        // no records.
        for (std::uint32_t i = 1; i <= st.tasks; ++i)
            records.push_back(recordOf(i, "task " + std::to_string(i), static_cast<std::size_t>(size)));
        answerList(out, room, records, size);
        return 0;
    };
}

std::vector<std::pair<std::int16_t, Body>> bodies()
{
    std::vector<std::pair<std::int16_t, Body>> b;
    // The first database with the uid wins. Opening the same one twice in a session gives the same
    // handle, which the set keeps once. The text and bool are read and ignored.
    b.emplace_back(135, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const auto session = in.get<std::uint16_t>();
        const auto uid = in.get<std::uint64_t>();
        in.text();
        in.get<bool>();
        for (std::size_t i = 0; i < st.databases.size(); ++i)
            if (st.databases[i].uid == uid) {
                const std::uint32_t handle =
                    (static_cast<std::uint32_t>(session) << 16) | static_cast<std::uint32_t>(i + 1);
                st.open.insert(handle);
                out.Put(handle);
                return 0;
            }
        return S_NODB;
    });
    b.emplace_back(136, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const auto session = in.get<std::uint16_t>();
        const bool given = in.get<bool>();
        // The value field is present only when the first bool is true.
        const std::uint32_t value = given ? in.get<std::uint32_t>() : 0u;
        const bool wanted = in.get<bool>();
        std::uint32_t& flag = st.autoFieldFlags[session];
        // The old value is put before it is replaced, so the reply carries the previous flag; a
        // new session answers 0.
        if (wanted)
            out.Put(flag);
        if (given)
            flag = value;
        return 0;
    });
    b.emplace_back(137, valueOf<std::uint16_t>([](const Database& d) { return d.delLog; }));
    b.emplace_back(138, valueOf<std::uint16_t>([](const Database& d) { return d.replic; }));
    b.emplace_back(141, valueOf<std::uint64_t>([](const Database& d) { return d.uid; }));
    b.emplace_back(142, valueOf<std::uint32_t>([](const Database& d) { return d.globalId; }));
    b.emplace_back(154, valueOf<std::uint32_t>([](const Database& d) { return d.terrId; }));
    b.emplace_back(139, [](State&, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        in.get<std::uint16_t>();
        out.Put(kServerId);
        return 0;
    });
    b.emplace_back(151, [](State&, const Call& call, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        in.get<std::uint16_t>();
        // The call's connection id, widened to 64 bits.
        out.Put(static_cast<std::uint64_t>(call.connection));
        return 0;
    });
    b.emplace_back(143, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const Database* db = byHandle(st, in.get<std::uint32_t>());
        if (!db)
            return S_NODB;
        const auto r = recordOf(db->uid, db->name, 96);
        // Put as one element of 96 bytes.
        out.PutBytes(r.data(), 96, 1);
        return 0;
    });
    b.emplace_back(144, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        in.get<std::uint16_t>();
        const std::string name = in.text();
        // Looked up by name with the first match winning; no handle or open is needed.
        for (const Database& d : st.databases)
            if (d.name == name) {
                out.Put(d.openMode);
                return 0;
            }
        return S_NODB;
    });
    b.emplace_back(149, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const auto session = in.get<std::uint16_t>();
        in.get<std::uint64_t>();
        const auto room = in.get<std::uint32_t>();
        in.get<std::int32_t>();
        std::vector<std::vector<std::uint8_t>> records;
        // The set is ordered by handle, so a session's records come in table order.
        for (std::uint32_t handle : st.open)
            if (handle >> 16 == session)
                if (const Database* d = byHandle(st, handle))
                    records.push_back(recordOf(d->uid, d->name, 26064));
        answerList(out, room, records, 26064);
        return 0;
    });
    b.emplace_back(150, [](State& st, const Call&, ContainerArgs& in, CRpcContainer& out) -> std::int16_t {
        const Database* db = byHandle(st, in.get<std::uint32_t>());
        // All request fields are read before the handle is checked, so an unknown handle still
        // consumes the whole request.
        for (int i = 0; i < 3; ++i)
            in.get<std::uint16_t>();
        const auto size = in.get<std::int32_t>();
        if (!db)
            return S_NODB;
        out.Put(static_cast<std::int32_t>(db->comment.size()));
        // The block size is clamped to 1 byte–1 MiB: a size of 0 or less gives 1 byte. A size of
        // 10 with a 25-character comment gives 10 comment bytes and no terminator; a 4-character
        // comment gives 4 characters and 6 zeros. The length put before the block is the full
        // comment length.
        std::vector<char> block(size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(size), 1u << 20) : 1u, '\0');
        std::memcpy(block.data(), db->comment.data(), std::min(block.size(), db->comment.size()));
        out.PutBytes(block.data(), 1, static_cast<std::int32_t>(block.size()));
        return 0;
    });
    b.emplace_back(152, taskList(112));
    b.emplace_back(153, taskList(224));
    return b;
}

} // namespace

RdmNewerModule::RdmNewerModule() : state_(std::make_shared<State>()) {}

void RdmNewerModule::addDatabase(Database db)
{
    // Locked because installed handlers may read the table at the same time.
    std::lock_guard lock(state_->mutex);
    state_->databases.push_back(std::move(db));
}

void RdmNewerModule::setTaskCount(std::uint32_t n)
{
    std::lock_guard lock(state_->mutex);
    state_->tasks = n;
}

void RdmNewerModule::install(RpcServer& server)
{
    const std::shared_ptr<State> st = state_;
    for (auto& [fn, body] : bodies())
        server.on(
            RpcServer::kQvrdm, fn,
            containerHandler([st, body = std::move(body)](const Call& call, ContainerArgs& in, CRpcContainer& out) {
                std::lock_guard lock(st->mutex);
                return body(*st, call, in, out);
            }));
}

} // namespace zvk::dev
