// Starting programs. A program is started with its argument vector as it
// stands (posix_spawn, never through a shell); a failure is reported as
// the Win32 code a caller of the original platform would see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/winerror.h" // the codes of a failed start, startErrorCode

namespace zvk::platform {

struct StartResult {
    bool started = false;
    std::uint32_t code = 0; // the Win32 code when not started
    int pid = -1;
};

// Starts argv[0] with argv (the environment as it is) and does not wait;
// the child is not left as a zombie of this process.
StartResult startProgram(const std::vector<std::string>& argv);

// Runs `script` with /bin/sh in `directory` and waits for it; started is
// false when the shell could not be started. exitStatus is the shell's.
struct ScriptResult {
    bool started = false;
    std::uint32_t code = 0;
    int exitStatus = -1;
};
ScriptResult runShellScript(const std::string& script, const std::string& directory);

// Replaces this process with `program` and `argv`; every descriptor above 2
// is closed on the exec. `handoff` (at most kMaxHandoff bytes) reaches the
// new program through a pipe, not its command line: the environment
// variable `marker` names the pipe and this process (which keeps its id
// across the exec), and takeRestartHandoff() reads it there. Returns only on
// failure (errno set).
inline constexpr std::size_t kMaxHandoff = 4096;
void restartProcess(const std::string& program, const std::vector<std::string>& argv, const char* marker,
                    const std::string& handoff = {});

// In a program started by restartProcess(): the handoff it was given. The
// variable `marker` is removed from the environment at once, so that no
// program started later inherits it; a marker that was not set for this
// very process (one inherited from elsewhere) counts as none.
std::optional<std::string> takeRestartHandoff(const char* marker);

} // namespace zvk::platform
