// The database-utility module "_qvuapi" of the development server: the
// short operations answer at once; the long ones become tasks in a table
// that holds one task per session, and every status poll advances the
// session's task by one step.
//
// Requests, by function (S: string, h/uh: short/unsigned short, l/ul:
// long/unsigned long, A..D: the four arrays, short, short, long, long, each
// ending with -1 or sent without a value):
//   0 statistics   [S h l l S uh(session)]                 result 0
//   1 check        [S S S uh(session)]                      result 0
//   2 key build    [uh(session) S S]                        result 0
//  10 conversion   [uh(session) S S l(length)]              result 0, outputs
//                  [l (the report's full length), block (the report, cut
//                  to `length` bytes; no value when `length` is not positive)]
//   3, 5, 6, 7     [h(session) S(database) h l S A B C D]   task start
//   4              [h(session) S(database) h l S S A B C D] task start
//  11             [h(session) S S l]                       task start
//   8, 12 status   [uh(session) ul(step last seen)]
//   9 end          [uh(session)]
// A request of another shape: -1065 (S_INVPARM), for a task start -6004
// (S_DBRSYNTAX); an empty database name: -1015 (S_NODB).
//
// Task start: 0; 6002 (S_DBRACTIVE) when the session's task has not been
// ended; -6000 (S_DBRERROR) when the table is full.
// Status: without a task 6001 (S_DBRIDLE) and no outputs. Otherwise the
// task advances one step (up to its last) and the result is 6002 while
// steps remain, then 0. Outputs: [h the task's function, ul steps done,
// h the progress code (6002 or 0), ul steps in all, ul steps done, block the
// task's database name with its terminator, block the progress lines of the
// steps after the one the request named ("step N of M: <database>\n" each),
// and for function 12 also ul the percentage done].
// End: 0 for a finished task, 6003 (S_DBRABORT) for one still running (it
// is dropped either way), 6001 without a task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devserver/contract.h"

namespace zvk::dev {

class UtilityModule {
public:
    static constexpr std::size_t kMaxTasks = 1024;

    // Tasks take `steps` polls to finish (at least 1).
    explicit UtilityModule(std::uint32_t steps = 3);

    // Registers the module's functions on the server.
    void install(RpcServer& server);

private:
    struct Task {
        std::int16_t function = 0;
        std::string database;
        std::uint32_t done = 0;
    };
    struct State {
        std::mutex mutex;
        std::uint32_t steps = 3;
        std::map<std::uint16_t, Task> tasks; // by session
    };
    std::shared_ptr<State> state_;

    static void serve(State& state, const Call& call, Reply& reply);
};

} // namespace zvk::dev
