// The classic administration functions of module 0, served by the
// development server with the state that they need: the server INI file,
// the server log and the version text.
//
// Functions (inputs in the order the client sends them; the session number,
// the last input, is not repeated here):
//  48 log      [level (short), text]; the line is kept (log()).
//  54 version  []; one output, the version text.
//  58 INI set  [section, key, value]; the value is kept.
//  59 INI get  [section, key, size (short), mode (short)]; one output, the
//              value (the whole value: the client cuts it to its buffer);
//              a missing key answers result 2 and no output.
//  10, 16     bomb, clear shutdown: counted (bombs(), shutdownClears()).
//  47 statistics [size]; one output, the statistics block (statistics()).
//  53 max users [number (unsigned short), text, text]; the number is kept.
//  56 disk free []; outputs: the free space (double) and a block.
//  60 private INI set [section, key, value, file, second file string].
//  61 private INI get [section, key, size, mode, file, second file string];
//              as 59, from the values of 60 with the same two file strings.
//  75 user name []; one output, the user of the caller's session (a login
//              seen through trackLogins()), or "" for none.
//  Tasks (82 disable, 83 enable, 85 pause, 86 continue, 87 priority, 88
//  default priority, 89 abort) [task (short), priority (long) for 87, 88]:
//              the task's state changes (task()); an unknown task: -1065.
//  35, 73, 74  database file operations: accepted.
//  70 file totals [text, text]; outputs: the number of files of the file
//              directory (short), their bytes and the largest one's (doubles).
//  76, 77, 78  database modes [database, mode (short)]: disable, enable, and
//              read (one output: 1 enabled, 0 not).
//  135 full path [name, size]; one output: the name inside the server's
//              file directory (setFileDirectory()).
//  Backup, one at a time on the server (backup()): 63 cache get (output:
//  the cache value), 64 cache set [value], 65 begin (idle -> running), 66
//  end [value] (running -> idle), 67 flush (running), 79 detach (running ->
//  detached; output: the detached backup's id), 80 attach [id] (detached ->
//  running, the id must match), 81 kill [value] (any -> idle). A call in
//  the wrong phase answers -1065. 69 backup files [short, unsigned long,
//  names size]: outputs the count (unsigned long), the offsets of the names
//  (unsigned long array), the names (each terminated, cut to the names size)
//  and the second block (setBackupFiles()).
//  Connections (the logins seen through trackLogins()); connection record:
//  208 bytes, [0, 8) the id, [8, 72) the user, [72, 136) the computer,
//  [136, 200) the program, [200, 202) the session, the rest 0.
//  90 connection user [id (unsigned 64-bit)]; output: the user.
//  91 connection info [id]; output: the 208-byte record.
//  92 connection filter [filter (204 bytes: [0, 64) a user name, empty for
//              any), 4 x room (unsigned long)]: with 0 the number of matches
//              (unsigned long); else the ids (8 bytes each, at most room) and
//              the number of matches.
//  95, 96      open databases of a connection, and by a 64-byte filter
//              [id or filter, 4 x room]: answered as 92, with no databases.
// An unknown connection answers -1065.
// Sections and keys are compared without regard to ASCII case. An input of
// the wrong type answers -1065 (S_INVPARM).
//
// Registering installs handlers on the RpcServer; the state is shared with
// them, so it stays valid while the server runs, whichever object goes first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/contract.h"

namespace zvk::dev {

inline constexpr std::int16_t kIniMissing = 2; // the result of a read of a missing key

struct LogLine {
    std::optional<std::uint16_t> session; // the connection's session
    std::int16_t level = 0;
    std::string text;
};

struct ConnectionEntry {
    std::uint64_t id = 0; // the server's connection id
    std::uint16_t session = 0;
    std::string user;
    std::string computer;
    std::string program;
};

struct TaskState {
    bool enabled = true;
    bool paused = false;
    bool aborted = false;
    std::int32_t priority = 0;
    std::int32_t defaultPriority = 0;
};

enum class BackupPhase { Idle, Running, Detached };

struct BackupState {
    BackupPhase phase = BackupPhase::Idle;
    std::int16_t cache = 0;
    std::int16_t detachedId = 0;   // while detached
    std::int16_t lastEndValue = 0; // the value of the last end or kill
    int flushes = 0;
};

inline constexpr std::size_t kConnectionRecordSize = 208;

struct IniSetting {
    std::string section;
    std::string key;
    std::string value;
};

// "SECTION|KEY|VALUE" (the value may hold further bars); empty when the
// text has fewer than two bars or an empty section or key.
std::optional<IniSetting> parseIniSetting(std::string_view text);

class ClassicAdmin {
public:
    static constexpr std::size_t kLogLimit = 10000; // oldest lines go first beyond this

    explicit ClassicAdmin(RpcServer& rpc);

    void setIni(const std::string& section, const std::string& key, const std::string& value);
    std::optional<std::string> ini(const std::string& section, const std::string& key) const;

    std::vector<LogLine> log() const;
    void clearLog();

    void setVersion(std::string text);
    std::string version() const;

    // A login hook that records every accepted login as a connection, then
    // answers as `next` does (when it is empty, as the server would without
    // a hook: its queued answers, then its default answer).
    LoginHook trackLogins(LoginHook next = {});
    std::vector<ConnectionEntry> connections() const;

    std::optional<std::string> privateIni(const std::string& section, const std::string& key, const std::string& file,
                                          const std::string& second) const;

    void addTask(std::int16_t task);
    std::optional<TaskState> task(std::int16_t task) const;
    BackupState backup() const;
    void setBackupFiles(std::vector<std::string> names, std::vector<std::uint8_t> block = {});
    void setStatistics(std::vector<std::uint8_t> block);
    void setDiskFree(double space, std::vector<std::uint8_t> block);
    void setFileDirectory(std::string directory); // for 70 and 135
    bool dbModeEnabled(const std::string& database, std::int16_t mode) const;
    std::optional<std::uint16_t> maxUsers() const;
    int bombs() const;
    int shutdownClears() const;

    struct State;

private:
    RpcServer& rpc_;
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
