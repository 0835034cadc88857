// Process environment, host facts and time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zvk::platform {

// The process environment's value of a variable, if it is set.
std::optional<std::string> getEnv(const char* name);

// The computer name: the host name cut to 15 characters, as the original
// platform's NetBIOS name is.
std::string computerName();

void sleepMs(std::uint32_t ms);

// The wait between the tries of a retried request. It sleeps (sleepMs)
// unless a test has put its own function in place (nullptr restores it).
using RetrySleep = void (*)(std::uint32_t ms);
void setRetrySleep(RetrySleep sleep);
void retrySleep(std::uint32_t ms);

// For a program that runs until it is told to end: holds back the
// termination signals (interrupt, terminate, hang-up) in the calling thread
// and in every thread it starts afterwards, and ignores a broken pipe (a
// write to a closed pipe then fails instead of ending the process). Call it
// before starting threads; false when the signal mask cannot be set.
bool holdTerminationSignals();
// Waits until one of the held termination signals arrives (one sent before
// the wait included) and returns its number.
int waitForTerminationSignal();

// Ignores the signal of a write past the file-size limit (RLIMIT_FSIZE): the
// write then fails with EFBIG, which the program reports like a full disk,
// instead of ending the process without a word.
void ignoreFileSizeSignal();

} // namespace zvk::platform
