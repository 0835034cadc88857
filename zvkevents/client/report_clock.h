// The clock of JUPClient::GetTrWord's report throttle (seconds since the
// epoch). Private to the library: tests link its objects and replace the
// clock here; nothing of it is exported from libEvLink9.
#pragma once

#include <cstdint>

namespace evlink {

// Replaces the clock; nullptr restores the real one.
void setReportClockForTesting(std::int64_t (*now)());

} // namespace evlink
