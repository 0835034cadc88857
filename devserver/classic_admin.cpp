/*
 * The classic administration functions of module 0: server settings and the log, the version,
 * tasks, database modes, backup phases and connection lists, all kept in one shared State behind a
 * single mutex. The constructor registers each function from tables grouped by family. Every
 * handler first checks its inputs against a kind string, then runs under the lock. Task and backup
 * entries are wrapped in a lookup of the named task or a check of the backup phase. trackLogins
 * wraps a login hook so that each successful login records a connection entry for the connection
 * functions to read, and the public getters and setters take the same lock.
 */
#include "devserver/classic_admin.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "zvk_status.h"

namespace zvk::dev {

namespace {

constexpr std::int16_t kLog = 48;
constexpr std::int16_t kVersion = 54;
constexpr std::int16_t kIniSet = 58;
constexpr std::int16_t kIniGet = 59;
// A connection filter record is exactly this long; listConnections reads only the user name in its
// first kFilterNameSize bytes.
constexpr std::size_t kConnectFilterSize = 204;
constexpr std::size_t kFilterNameSize = 64;
// Each entry of a list answer carries the first 8 bytes of one id.
constexpr std::size_t kListEntrySize = 8;

// Lowercases byte by byte, so section, key and database lookups ignore case: "Main" and "MAIN"
// reach the same entry.
std::string folded(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Both checks treat an index past the end as a mismatch, so a short request fails the kind check
// instead of reading out of range.
bool isText(const Values& in, std::size_t i) { return i < in.size() && in[i].type == PL_STRING; }
bool isNumber(const Values& in, std::size_t i) { return i < in.size() && in[i].integer().has_value(); }

// Copies at most room - 1 bytes, so the field's last byte keeps the zero from the record's fill
// and the name stays terminated; a 70-byte user is cut to 63 bytes.
void putText(std::uint8_t* at, std::size_t room, const std::string& text)
{
    std::memcpy(at, text.data(), std::min(room - 1, text.size()));
}

// Layout: the id's bytes at 0, then user at 8, computer at 72 and program at 136 in 64-byte
// fields, then the session at 200; the rest stays zero.
std::vector<std::uint8_t> connectionRecord(const ConnectionEntry& c)
{
    std::vector<std::uint8_t> record(kConnectionRecordSize, 0);
    std::memcpy(record.data(), &c.id, sizeof c.id);
    putText(record.data() + 8, 64, c.user);
    putText(record.data() + 72, 64, c.computer);
    putText(record.data() + 136, 64, c.program);
    std::memcpy(record.data() + 200, &c.session, sizeof c.session);
    return record;
}

// Appends one unsigned 32-bit output; callers ignore the returned status.
std::int16_t addULong(Reply& reply, std::uint32_t value) { return pl_put(reply.outputs, PL_ULONG, 0, &value, 0); }

} // namespace

// Splits "section|key|value" at the first two bars, so the value keeps any later bars and may be
// empty: "db|path|a|b" gives value "a|b", while "|k|v", "s||v" and "s|k" all give nullopt.
std::optional<IniSetting> parseIniSetting(std::string_view text)
{
    const std::size_t first = text.find('|');
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t second = text.find('|', first + 1);
    if (second == std::string_view::npos || first == 0 || second == first + 1)
        return std::nullopt;
    return IniSetting{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1)),
                      std::string(text.substr(second + 1))};
}

struct ClassicAdmin::State {
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex; // guards everything below
    // Folded section -> folded key -> value.
    std::map<std::string, std::map<std::string, std::string>> ini;
    // Bounded by kLogLimit in addLogLine, oldest line first.
    std::deque<LogLine> log;
    std::string version = "ZVK development server 1.0";

    std::map<std::string, std::map<std::string, std::string>> privateIni; // keyed by files + section
    std::vector<ConnectionEntry> connections;
    // A task exists only after addTask; the task functions refuse any other id.
    std::map<std::int16_t, TaskState> tasks;
    BackupState backup;
    // Each detach takes the next id, starting at 1, so an id from an earlier detach never matches
    // the current one.
    std::int16_t nextBackupId = 1;
    std::vector<std::string> backupFiles;
    std::vector<std::uint8_t> backupBlock;
    std::vector<std::uint8_t> statistics{'d', 'e', 'v'};
    double diskFree = 1.0e9;
    std::vector<std::uint8_t> diskBlock;
    std::string fileDirectory;
    // Presence in the set means enabled; the database name is folded.
    std::set<std::pair<std::string, std::int16_t>> dbModes; // enabled (folded database, mode)
    std::optional<std::uint16_t> maxUsers;
    // These count calls to functions 10 and 16; the calls change nothing else.
    int bombs = 0;
    int shutdownClears = 0;

    // The 0x1f separators keep the parts apart, so ("ab", "c") and ("a", "bc") give different
    // keys; all three parts are folded.
    static std::string privateSection(const std::string& file, const std::string& second, const std::string& section)
    {
        return folded(file) + '\x1f' + folded(second) + '\x1f' + folded(section);
    }

    // Linear search returning the first match; trackLogins keeps each id at most once.
    const ConnectionEntry* connection(std::uint64_t id) const
    {
        for (const ConnectionEntry& c : connections)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    // The value of a key, or nullptr; under the mutex.
    const std::string* findIni(const std::string& section, const std::string& key) const
    {
        return findIn(ini, folded(section), key);
    }
    // Expects an already folded section and folds the key itself. The returned pointer points into
    // the map and is usable only while the lock is held and the map is unchanged.
    static const std::string* findIn(const std::map<std::string, std::map<std::string, std::string>>& store,
                                     const std::string& foldedSection, const std::string& key)
    {
        const auto s = store.find(foldedSection);
        if (s == store.end())
            return nullptr;
        const auto k = s->second.find(folded(key));
        return k == s->second.end() ? nullptr : &k->second;
    }
};

namespace {

using State = ClassicAdmin::State;

// The functions of the classic administration, one handler each, in tables
// by family. Every handler runs under the state's lock after its inputs
// have passed the check of its kinds ("s" text, "n" number; a mismatch
// answers -1065).
using Handler = void (*)(State&, const Call&, const Values&, Reply&);

struct Function {
    std::int16_t number;
    // One character per leading input; inputs beyond the string are not checked, and an empty
    // string checks nothing.
    const char* kinds;
    Handler handler;
};

// Dereferences without a check, so it may only be called on an index that the kind check has
// proved to be a number.
auto number(const Values& in, std::size_t i) { return *in[i].integer(); }

// --- Server settings, log and version ---------------------------------------

void addLogLine(State& st, const Call& call, const Values& in, Reply&)
{
    // The level is the first input and the text the second; the session comes from the call, not
    // from the inputs.
    st.log.push_back({call.session, static_cast<std::int16_t>(number(in, 0)), in[1].text()});
    // Dropping the oldest line after each push keeps at most kLogLimit lines.
    if (st.log.size() > ClassicAdmin::kLogLimit)
        st.log.pop_front();
}

void version(State& st, const Call&, const Values&, Reply& r) { r.addString(st.version); }

void setIni(State& st, const Call&, const Values& in, Reply&)
{
    // Overwrites any earlier value; the value itself is stored unfolded.
    st.ini[folded(in[0].text())][folded(in[1].text())] = in[2].text();
}

void getIni(State& st, const Call&, const Values& in, Reply& r)
{
    // The two number inputs required by "ssnn" are not used. A miss sets kIniMissing and adds no
    // output.
    if (const std::string* value = st.findIni(in[0].text(), in[1].text()))
        r.addString(*value);
    else
        r.result = kIniMissing;
}

void bomb(State& st, const Call&, const Values&, Reply&) { ++st.bombs; }

void clearShutdown(State& st, const Call&, const Values&, Reply&) { ++st.shutdownClears; }

void statistics(State& st, const Call&, const Values&, Reply& r) { r.addBlock(st.statistics); }

void setMaxUsers(State& st, const Call&, const Values& in, Reply&)
{
    // Only the number is kept, cut to 16 bits: 70000 becomes 4464 and -1 becomes 65535; the two
    // texts are ignored.
    st.maxUsers = static_cast<std::uint16_t>(number(in, 0));
}

void diskFree(State& st, const Call&, const Values&, Reply& r)
{
    // Answers the double first, then the block set by setDiskFree.
    pl_put(r.outputs, PL_DOUBLE, 0, &st.diskFree, 0);
    r.addBlock(st.diskBlock);
}

void setPrivateIni(State& st, const Call&, const Values& in, Reply&)
{
    // Inputs are [section, key, value, file, second]; the stored key matches what getPrivateIni
    // and privateIni look up.
    st.privateIni[State::privateSection(in[3].text(), in[4].text(), in[0].text())][folded(in[1].text())] = in[2].text();
}

void getPrivateIni(State& st, const Call&, const Values& in, Reply& r)
{
    // Inputs are [section, key, n, n, file, second], so file and second are read at 4 and 5; the
    // two numbers are unused.
    const std::string* value =
        State::findIn(st.privateIni, State::privateSection(in[4].text(), in[5].text(), in[0].text()), in[1].text());
    if (value)
        r.addString(*value);
    else
        r.result = kIniMissing;
}

void userOfSession(State& st, const Call& call, const Values&, Reply& r)
{
    // Stays empty when the call has no session or no connection matches; when several match, the
    // last one wins.
    std::string user;
    for (const ConnectionEntry& c : st.connections)
        if (call.session && c.session == *call.session)
            user = c.user;
    r.addString(user);
}

constexpr Function kServerFunctions[] = {
    {kLog, "ns", addLogLine}, {kVersion, "", version},      {kIniSet, "sss", setIni},      {kIniGet, "ssnn", getIni},
    {10, "", bomb},           {16, "", clearShutdown},      {47, "n", statistics},         {53, "nss", setMaxUsers},
    {56, "", diskFree},       {60, "sssss", setPrivateIni}, {61, "ssnnss", getPrivateIni}, {75, "", userOfSession},
};

// --- Tasks --------------------------------------------------------------------
// A task function names the task first; an unknown task answers -1065.

struct TaskFunction {
    std::int16_t number;
    const char* kinds;
    void (*change)(TaskState&, const Values&);
};

constexpr TaskFunction kTaskFunctions[] = {
    {82, "n", [](TaskState& t, const Values&) { t.enabled = false; }},
    {83, "n", [](TaskState& t, const Values&) { t.enabled = true; }},
    {85, "n", [](TaskState& t, const Values&) { t.paused = true; }},
    {86, "n", [](TaskState& t, const Values&) { t.paused = false; }},
    {87, "nn", [](TaskState& t, const Values& in) { t.priority = static_cast<std::int32_t>(number(in, 1)); }},
    {88, "nn", [](TaskState& t, const Values& in) { t.defaultPriority = static_cast<std::int32_t>(number(in, 1)); }},
    {89, "n", [](TaskState& t, const Values&) { t.aborted = true; }},
};

// --- Databases and files --------------------------------------------------------

void acceptDatabase(State&, const Call&, const Values&, Reply&) {}

void fileTotals(State& st, const Call&, const Values&, Reply& r)
{
    // Both text inputs are ignored. With no directory set, or one that cannot be read (the error
    // goes to ec), the answer is 0, 0, 0.
    std::int16_t files = 0;
    double total = 0, largest = 0;
    std::error_code ec;
    if (!st.fileDirectory.empty()) {
        // Not recursive: only regular files directly in the directory are counted, and
        // subdirectories are skipped.
        for (const auto& entry : std::filesystem::directory_iterator(st.fileDirectory, ec)) {
            if (!entry.is_regular_file(ec))
                continue;
            const double size = static_cast<double>(entry.file_size(ec));
            ++files;
            total += size;
            largest = std::max(largest, size);
        }
    }
    r.addShort(files);
    pl_put(r.outputs, PL_DOUBLE, 0, &total, 0);
    pl_put(r.outputs, PL_DOUBLE, 0, &largest, 0);
}

std::pair<std::string, std::int16_t> dbMode(const Values& in)
{
    // The key is the folded name plus the mode, so "Sales" and "SALES" with the same mode are one
    // entry.
    return {folded(in[0].text()), static_cast<std::int16_t>(number(in, 1))};
}

// Erasing an absent entry or inserting a present one changes nothing, so both calls are
// idempotent.
void disableDbMode(State& st, const Call&, const Values& in, Reply&) { st.dbModes.erase(dbMode(in)); }

void enableDbMode(State& st, const Call&, const Values& in, Reply&) { st.dbModes.insert(dbMode(in)); }

void dbModeEnabled(State& st, const Call&, const Values& in, Reply& r)
{
    r.addShort(st.dbModes.count(dbMode(in)) ? 1 : 0);
}

void filePath(State& st, const Call&, const Values& in, Reply& r)
{
    // The mode number is ignored; with no directory set, the name comes back unchanged.
    r.addString(st.fileDirectory.empty() ? in[0].text() : st.fileDirectory + "/" + in[0].text());
}

constexpr Function kDatabaseFunctions[] = {
    {35, "s", acceptDatabase}, {73, "s", acceptDatabase}, {74, "s", acceptDatabase}, {70, "ss", fileTotals},
    {76, "sn", disableDbMode}, {77, "sn", enableDbMode},  {78, "sn", dbModeEnabled}, {135, "sn", filePath},
};

// --- Backup -------------------------------------------------------------------------
// A backup function allowed in one phase only answers -1065 in another.

struct BackupFunction {
    std::int16_t number;
    const char* kinds;
    // nullopt allows the function in every phase; otherwise the phase must match exactly.
    std::optional<BackupPhase> from;
    void (*change)(State&, const Values&, Reply&);
};

// Returns to Idle from Running (66) or from any phase (81) and records the second input.
void endBackup(State& st, const Values& in, Reply&)
{
    // 66 and 81 take the session first: the value is the second input.
    st.backup.phase = BackupPhase::Idle;
    st.backup.lastEndValue = static_cast<std::int16_t>(number(in, 1));
}

void attachBackup(State& st, const Values& in, Reply& r)
{
    // Only the id handed out by the latest detach reattaches; any other id answers S_INVPARM and
    // the phase stays Detached.
    if (number(in, 0) != st.backup.detachedId) {
        r.result = S_INVPARM;
        return;
    }
    st.backup.phase = BackupPhase::Running;
}

const BackupFunction kBackupFunctions[] = {
    {63, "", std::nullopt, [](State& st, const Values&, Reply& r) { r.addShort(st.backup.cache); }},
    {64, "n", std::nullopt,
     [](State& st, const Values& in, Reply&) { st.backup.cache = static_cast<std::int16_t>(number(in, 0)); }},
    {65, "", BackupPhase::Idle, [](State& st, const Values&, Reply&) { st.backup.phase = BackupPhase::Running; }},
    {66, "nn", BackupPhase::Running, endBackup},
    {67, "", BackupPhase::Running, [](State& st, const Values&, Reply&) { ++st.backup.flushes; }},
    {79, "", BackupPhase::Running,
     [](State& st, const Values&, Reply& r) {
         st.backup.phase = BackupPhase::Detached;
         st.backup.detachedId = st.nextBackupId++;
         r.addShort(st.backup.detachedId);
     }},
    {80, "n", BackupPhase::Detached, attachBackup},
    {81, "nn", std::nullopt, endBackup},
};

void backupFiles(State& st, const Call&, const Values& in, Reply& r)
{
    // The third input, taken as an unsigned 32-bit value, is the byte room for the packed names.
    const auto room = static_cast<std::size_t>(static_cast<std::uint32_t>(number(in, 2)));
    std::vector<std::uint8_t> names;
    std::vector<std::uint32_t> offsets;
    // Names are packed zero-terminated and packing stops at the first name that does not fit, so
    // later shorter names are not sent either. With "a" and "bcd" and room 5: "a\0" uses 2 bytes,
    // then 2+3+1=6>5 stops, giving count 1 and offsets [0].
    for (const std::string& name : st.backupFiles) {
        if (names.size() + name.size() + 1 > room)
            break;
        offsets.push_back(static_cast<std::uint32_t>(names.size()));
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
    }
    // The answer is the count, the offset array, the names block and then the stored backup block;
    // room 0 gives count 0 with empty arrays.
    addULong(r, static_cast<std::uint32_t>(offsets.size()));
    pl_put(r.outputs, PL_ULONG, PL_FLAG_ARRAY | PL_FLAG_COPY, offsets.empty() ? nullptr : offsets.data(),
           static_cast<std::uint32_t>(offsets.size()));
    r.addBlock(names);
    r.addBlock(st.backupBlock);
}

constexpr Function kBackupListFunctions[] = {
    {69, "nnn", backupFiles},
};

// --- Connections ----------------------------------------------------------------------

const ConnectionEntry* connectionOf(State& st, const Values& in, Reply& r)
{
    // On a miss this sets S_INVPARM and returns nullptr, so the callers add no output.
    const ConnectionEntry* c = st.connection(static_cast<std::uint64_t>(number(in, 0)));
    if (!c)
        r.result = S_INVPARM;
    return c;
}

// Answers a list request: the number only, or the entries that fit the room
// and the number.
void answerList(Reply& r, std::uint32_t asked, const std::vector<std::uint64_t>& ids)
{
    // The number of entries sent is asked / 4: three ids with asked 8 send two entries. The block
    // comes first and only when that number is above 0, then the count of all ids rather than of
    // those sent.
    const std::size_t room = asked / 4;
    if (room > 0) {
        std::vector<std::uint8_t> entries;
        for (std::size_t i = 0; i < ids.size() && i < room; ++i) {
            // Copies the id's first 8 bytes in host byte order.
            const auto* b = reinterpret_cast<const std::uint8_t*>(&ids[i]);
            entries.insert(entries.end(), b, b + kListEntrySize);
        }
        r.addBlock(entries);
    }
    addULong(r, static_cast<std::uint32_t>(ids.size()));
}

void connectionUser(State& st, const Call&, const Values& in, Reply& r)
{
    if (const ConnectionEntry* c = connectionOf(st, in, r))
        r.addString(c->user);
}

void connectionRecordOf(State& st, const Call&, const Values& in, Reply& r)
{
    if (const ConnectionEntry* c = connectionOf(st, in, r))
        r.addBlock(connectionRecord(*c));
}

// [filter record, room]: the connections of the filter's user (all when
// empty).
void listConnections(State& st, const Call&, const Values& in, Reply& r)
{
    // The filter must be exactly kConnectFilterSize bytes, and the room must be a number.
    if (in.size() < 2 || in[0].bytes.size() != kConnectFilterSize || !in[1].integer()) {
        r.result = S_INVPARM;
        return;
    }
    const auto* filter = reinterpret_cast<const char*>(in[0].bytes.data());
    // strnlen stops at kFilterNameSize, so the name needs no terminator. The match below is exact
    // and not folded, and an empty name selects all connections.
    const std::string user(filter, strnlen(filter, kFilterNameSize));
    std::vector<std::uint64_t> ids;
    for (const ConnectionEntry& c : st.connections)
        if (user.empty() || c.user == user)
            ids.push_back(c.id);
    answerList(r, static_cast<std::uint32_t>(*in[1].integer()), ids);
}

// [connection or nothing, room]: the open databases, none here.
void listOpenDatabases(State& st, const Call&, const Values& in, Reply& r)
{
    if (in.size() < 2 || !in[1].integer()) {
        r.result = S_INVPARM;
        return;
    }
    // The first input may be something other than a number; when it is a number, it must name a
    // known connection.
    if (in[0].integer() && !st.connection(static_cast<std::uint64_t>(*in[0].integer()))) {
        r.result = S_INVPARM;
        return;
    }
    // Always answers a count of 0.
    answerList(r, static_cast<std::uint32_t>(*in[1].integer()), {}); // no databases are open here
}

// 92, 95 and 96 check their own inputs.
constexpr Function kConnectionFunctions[] = {
    {90, "n", connectionUser},   {91, "n", connectionRecordOf}, {92, "", listConnections},
    {95, "", listOpenDatabases}, {96, "", listOpenDatabases},
};

bool kindsMatch(const char* kinds, const Values& in)
{
    // Any kind character other than 's' demands a number.
    for (std::size_t i = 0; kinds[i]; ++i)
        if (kinds[i] == 's' ? !isText(in, i) : !isNumber(in, i))
            return false;
    return true;
}

} // namespace

ClassicAdmin::ClassicAdmin(RpcServer& rpc) : rpc_(rpc), state_(std::make_shared<State>())
{
    // Each handler holds its own copy of the shared state, so the handlers keep the state alive.
    // onChecked takes rpc by reference and is used only inside this constructor.
    const std::shared_ptr<State> state = state_;
    // Registers a handler that checks the inputs' kinds and runs `body`
    // under the state's lock.
    auto onChecked = [&rpc, state](std::int16_t function, const char* kinds, auto body) {
        rpc.on(0, function, [state, kinds, body](const Call& call, Reply& reply) {
            const Values& in = call.values;
            // Kinds are checked before the lock is taken, so a mismatch answers S_INVPARM without
            // touching the state.
            if (!kindsMatch(kinds, in)) {
                reply.result = S_INVPARM;
                return;
            }
            std::lock_guard lock(state->mutex);
            body(*state, call, in, reply);
        });
    };
    for (const auto& family :
         {std::span<const Function>(kServerFunctions), std::span<const Function>(kDatabaseFunctions),
          std::span<const Function>(kBackupListFunctions), std::span<const Function>(kConnectionFunctions)})
        for (const Function& f : family)
            onChecked(f.number, f.kinds, f.handler);
    for (const TaskFunction& f : kTaskFunctions)
        onChecked(f.number, f.kinds, [change = f.change](State& st, const Call&, const Values& in, Reply& r) {
            // The task id is the first input cut to 16 bits; an unknown task answers S_INVPARM and
            // nothing changes.
            const auto it = st.tasks.find(static_cast<std::int16_t>(number(in, 0)));
            if (it == st.tasks.end()) {
                r.result = S_INVPARM;
                return;
            }
            change(it->second, in);
        });
    for (const BackupFunction& f : kBackupFunctions)
        onChecked(f.number, f.kinds,
                  [from = f.from, change = f.change](State& st, const Call&, const Values& in, Reply& r) {
                      // A function tied to a phase answers S_INVPARM in any other phase, before
                      // its change runs.
                      if (from && st.backup.phase != *from) {
                          r.result = S_INVPARM;
                          return;
                      }
                      change(st, in, r);
                  });
}

// Host-side setter with the same folding as function 58, so both write the same entry.
void ClassicAdmin::setIni(const std::string& section, const std::string& key, const std::string& value)
{
    std::lock_guard lock(state_->mutex);
    state_->ini[folded(section)][folded(key)] = value;
}

LoginHook ClassicAdmin::trackLogins(LoginHook next)
{
    // The hook holds a pointer to the server, so that server must outlive the hook.
    return [state = state_, rpc = &rpc_, next = std::move(next)](const LoginRequest& login, const Call& call) {
        // Without a next hook, the answer comes from rpc->takeLoginAnswer().
        const LoginAnswer answer = next ? next(login, call) : rpc->takeLoginAnswer();
        // Failed logins leave the connection list untouched.
        if (answer.result == S_OKAY) {
            std::lock_guard lock(state->mutex);
            ConnectionEntry entry{call.connection, answer.session.value_or(login.proposed), login.user, login.computer,
                                  login.program};
            // An earlier entry with the same connection id is removed first, so each id appears
            // once and the newest login sits at the end.
            std::erase_if(state->connections, [&](const ConnectionEntry& c) { return c.id == entry.id; });
            state->connections.push_back(std::move(entry));
        }
        return answer;
    };
}

std::vector<ConnectionEntry> ClassicAdmin::connections() const
{
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock.
    return state_->connections;
}

std::optional<std::string> ClassicAdmin::privateIni(const std::string& section, const std::string& key,
                                                    const std::string& file, const std::string& second) const
{
    std::lock_guard lock(state_->mutex);
    if (const std::string* value = State::findIn(state_->privateIni, State::privateSection(file, second, section), key))
        return *value;
    return std::nullopt;
}

void ClassicAdmin::addTask(std::int16_t task)
{
    std::lock_guard lock(state_->mutex);
    // try_emplace leaves an existing task's state unchanged; a new task starts from a default
    // TaskState.
    state_->tasks.try_emplace(task);
}

std::optional<TaskState> ClassicAdmin::task(std::int16_t task) const
{
    std::lock_guard lock(state_->mutex);
    const auto it = state_->tasks.find(task);
    if (it == state_->tasks.end())
        return std::nullopt;
    return it->second;
}

BackupState ClassicAdmin::backup() const
{
    std::lock_guard lock(state_->mutex);
    return state_->backup;
}

void ClassicAdmin::setBackupFiles(std::vector<std::string> names, std::vector<std::uint8_t> block)
{
    std::lock_guard lock(state_->mutex);
    state_->backupFiles = std::move(names);
    state_->backupBlock = std::move(block);
}

void ClassicAdmin::setStatistics(std::vector<std::uint8_t> block)
{
    std::lock_guard lock(state_->mutex);
    state_->statistics = std::move(block);
}

void ClassicAdmin::setDiskFree(double space, std::vector<std::uint8_t> block)
{
    std::lock_guard lock(state_->mutex);
    state_->diskFree = space;
    state_->diskBlock = std::move(block);
}

void ClassicAdmin::setFileDirectory(std::string directory)
{
    std::lock_guard lock(state_->mutex);
    state_->fileDirectory = std::move(directory);
}

bool ClassicAdmin::dbModeEnabled(const std::string& database, std::int16_t mode) const
{
    std::lock_guard lock(state_->mutex);
    // Folds the name the same way the handlers do, so the case used by the caller does not matter.
    return state_->dbModes.count({folded(database), mode}) != 0;
}

std::optional<std::uint16_t> ClassicAdmin::maxUsers() const
{
    std::lock_guard lock(state_->mutex);
    return state_->maxUsers;
}

int ClassicAdmin::bombs() const
{
    std::lock_guard lock(state_->mutex);
    return state_->bombs;
}

int ClassicAdmin::shutdownClears() const
{
    std::lock_guard lock(state_->mutex);
    return state_->shutdownClears;
}

std::optional<std::string> ClassicAdmin::ini(const std::string& section, const std::string& key) const
{
    std::lock_guard lock(state_->mutex);
    if (const std::string* value = state_->findIni(section, key))
        return *value;
    return std::nullopt;
}

std::vector<LogLine> ClassicAdmin::log() const
{
    std::lock_guard lock(state_->mutex);
    // Copies the lines oldest first.
    return {state_->log.begin(), state_->log.end()};
}

void ClassicAdmin::clearLog()
{
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

void ClassicAdmin::setVersion(std::string text)
{
    std::lock_guard lock(state_->mutex);
    state_->version = std::move(text);
}

std::string ClassicAdmin::version() const
{
    std::lock_guard lock(state_->mutex);
    return state_->version;
}

} // namespace zvk::dev
