// The newer administration functions of module 0, answered from in-memory
// tables: users, user groups, database groups, databases (with their file
// records), devices, extension-module registrations, programs, access
// entries and rights, and flags. Requests and replies are framed containers
// (devserver/container_call.h); every request begins with the session
// (unsigned short), except function 150 where it comes last.
//
// The records are byte blocks of fixed sizes. This server's own reading of
// them: bytes 0-7 hold the object's id (written by an add), and the object's
// name starts at byte 8 (ended by a zero byte or the record's end). A list
// record (or the wider form of a get) is the first bytes of the stored
// record, padded with zeros.
//
// Objects (add / modify / delete / get by ids or by id / lists / get-uid /
// set-parameter), with the code for a missing id and for a name taken:
//   databases   6 / 12 / 17 / 29 / 38, 142 / 123 / 147   -1015, -1011
//   users       9 / 15 / 20 / 33 / 46, 141 / 126 / 146    -1026, -1017
//   user groups 97 / 98 / 99 / 100 / 101 / 127 / -        -1067, -1068
//   db groups   23 / 24 / 25 / 32 / 43 / 124 / -          -1073, -1072
//   devices     7 / 13 / 18 / 30, 138 / 41, 139 / 125 / 145   -1014, -1010
//   ext modules 8 / 14 / 19 / 31, 144 / 42, 140 / 128 / 149  -1025, -1016
//   programs    118 / 119 / 120 / 117 / 116, 143 / 129 / 148  -1080, -1079
// An add with an empty name is refused with -1065.
//
// Lists answer [count] and, when the room sent is not 0 and holds them all,
// the records; when the room is smaller the count alone comes back, so that
// the caller can ask again with more room. Filters: 39 the files given with
// the database, 40 the users with an access entry on the database, 45 the
// databases of a user's access entries, 112 the access entries naming the
// id (all for 0), 121 the flag of that id (all for 0); the id of 46 and 141
// and the string of 134 filter nothing.
//
// Access entries: 49 adds one for (database, user), 114 adds one for four
// ids and answers its id, 113 finds one by its four ids, 115 sets its four
// values, 50 deletes it (-1076 when missing, -1075 when 49 finds the pair
// taken). Rights 1-8 are described (102, 103); a user group's rights (104,
// 105, 106) and a user's two sets of rights (107, 108) are kept per id.
// The rest (server lock, file sizes, statistics, the log) answer fixed or
// echoed values.
#pragma once

#include <memory>

#include "devserver/contract.h"

namespace zvk::dev {

class AdminTables {
public:
    AdminTables();
    // Registers the functions on module 0 of the server.
    void install(RpcServer& server);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace zvk::dev
