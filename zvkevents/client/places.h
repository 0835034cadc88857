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

} // namespace evlink
