// The newer functions of the data-manipulation module "_qvrdm" (135-154),
// whose requests and replies are framed containers (devserver/
// container_call.h), answered from a table of databases that a test or the
// server program fills. A database is opened by its UID (135) and then named
// by the handle the open answered: the session in the high half, the
// database's place in the table (from 1) in the low half.
//
//  135 [session, uid, text, bool]        -> [handle]; -1015 for an unknown uid
//  136 [session, bool, (value), bool]    -> [old value] when the last bool
//      is true; the session's flag is set to the value when one is given
//  137, 138, 142, 154 [handle]           -> the database's value; 141 its
//      uid, 143 its 96-byte record; -1015 for a handle that was not opened
//  139 [session] -> [the server's id]; 151 [session] -> [the connection id]
//  144 [session, name]                   -> [the database's open mode text]
//  149 [session, u64, room, long]        -> [count, the open databases'
//      26064-byte records when the room holds them]
//  150 [handle, u16 x 3, size]           -> [the comment's length, a block of
//      max(size, 1) bytes holding as much of the comment as fits, with no
//      terminator when it fills the block]
//  152, 153 [session, room, long]        -> [count, 112- or 224-byte task
//      records when the room holds them]
// Records carry the uid (or the task number) in their first 8 bytes and the
// name from byte 8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devserver/contract.h"

namespace zvk::dev {

class RdmNewerModule {
public:
    struct Database {
        std::uint64_t uid = 0;
        std::string name;
        std::string openMode = "exclusive";
        std::string comment;
        std::uint16_t delLog = 0;
        std::uint16_t replic = 0;
        std::uint32_t globalId = 0;
        std::uint32_t terrId = 0;
    };

    RdmNewerModule();
    void addDatabase(Database db);
    // The number of tasks the task lists report (2 unless set).
    void setTaskCount(std::uint32_t n);
    void install(RpcServer& server);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
