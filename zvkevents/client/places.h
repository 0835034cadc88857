// Where the event-system client keeps its files: the program's directory and
// the current directory, each replaceable (tests put them in a scratch
// directory).
#pragma once

#include <string>

namespace evlink {

std::string ProgramDirectory();
std::string CurrentDirectory();
// Empty restores the real one.
void SetProgramDirectory(std::string directory);
void SetCurrentDirectory(std::string directory);

// "<program directory>/Message/BufferMesage.xml".
std::string DefaultBufferPath();

// The user's private temporary folder ($TMPDIR or /tmp, then "zvk-<uid>"),
// created 0700 and used only when it is the user's own and closed to
// others; empty when it cannot be had. Ends with a slash.
std::string UserTempDirectory();
// The user's own state folder for files that must survive
// ($XDG_STATE_HOME, else <home>/.local/state, then "zvk"); empty without a
// home. Ends with a slash; not created here.
std::string UserStateDirectory();
// Creates the folder (and its parents, 0700) when missing; true when it
// exists afterwards and a file can be created in it.
bool EnsureWritableDirectory(const std::string& directory);

} // namespace evlink
