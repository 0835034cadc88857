// What EvLink9 does when it is loaded: the container forms of the event
// records are put in force. This file is compiled into the library itself
// (not taken from an archive), so the initialiser is always linked in.
#include "evlink9/records.h"

namespace {

struct EventRecordsAtLoad {
    EventRecordsAtLoad() { RegisterEventRecordSerialisers(); }
} g_eventRecordsAtLoad;

} // namespace
