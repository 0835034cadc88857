// The dictionary the record-store tests run against, and a second session
// on the same development server.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "devserver/dictmodel.h"
#include "support/dev_server_env.h"
#include "zkrdm32.h"
#include "zkrpc32.h"

namespace zvk::test {

// Record types, fields and the set of storeModel().
namespace store {
inline constexpr std::int16_t kPerson = 10000;
inline constexpr std::int16_t kNote = 10001;
inline constexpr std::int16_t kTask = 10002;
inline constexpr std::int16_t kSample = 10003;
inline constexpr std::int32_t kPersonId = 0;    // long, unique key
inline constexpr std::int32_t kPersonName = 1;  // char[20], duplicate key
inline constexpr std::int32_t kPersonAge = 2;   // short
inline constexpr std::int32_t kNoteNo = 1000;   // long
inline constexpr std::int32_t kNoteText = 1001; // char[16]
inline constexpr std::int32_t kNoteBody = 1002; // BLOB_ID
inline constexpr std::int32_t kTaskCode = 2000; // long
inline constexpr std::int32_t kTaskPart = 2001; // short
inline constexpr std::int32_t kTaskKey = 2002;  // compound unique key of code and part
inline constexpr std::int16_t kOwns = 20000;    // PERSON owns NOTE and TASK, in insertion order
} // namespace store

// PERSON, NOTE and TASK as above; SAMPLE holds one field of most types, a
// group and a two-dimensional array.
inline dev::DictionaryModel storeModel()
{
    dev::DictionaryModel m;
    m.name = "STORE";
    m.files = {{"person.dat", 'd', 1, 32, 512, 0},
               {"note.dat", 'd', 1, 32, 512, 0},
               {"task.dat", 'd', 1, 32, 512, 0},
               {"sample.dat", 'd', 1, 32, 512, 0}};
    m.records = {
        {"PERSON", 0, {{"ID", PL_LONG, 0, 'u'}, {"NAME", PL_CHAR, 20, 'd'}, {"AGE", PL_SHORT}}},
        {"NOTE", 1, {{"NO", PL_LONG}, {"TEXT", PL_CHAR, 16}, {"BODY", PL_ULONG, 0, 'n', 11}}},
        {"TASK", 2, {{"CODE", PL_LONG}, {"PART", PL_SHORT}, {"CODEPART", PL_LONG, 0, 'u', 2, 0, 0, {0, 1}}}},
        {"SAMPLE",
         3,
         {{"C", PL_CHAR, 8},
          {"UC", PL_UCHAR},
          {"S", PL_SHORT},
          {"US", PL_USHORT},
          {"L", PL_LONG},
          {"UL", PL_ULONG},
          {"F", PL_FLOAT},
          {"D", PL_DOUBLE},
          {"A", PL_DBADDR},
          {"W", PL_WCHAR},
          {"I64", PL_INT64},
          {"U64", PL_UINT64},
          {"UID", PL_UINT64, 0, 'n', 16},
          {"T32", PL_LONG, 0, 'n', 22},
          {"DATE", PL_LONG, 0, 'n', 25},
          {"DT", PL_UINT64, 0, 'n', 26},
          {"G", PL_BIN16, 0, 'n', 27},
          {"UTID", PL_UINT64, 0, 'n', 28},
          {"U32", PL_ULONG, 0, 'n', 34},
          {"CID", PL_ULONG, 0, 'n', 21},
          {"POINT", PL_SHORT, 0, 'n', 1, 0, 2},
          {"X", PL_SHORT},
          {"Y", PL_SHORT},
          {"GRID", PL_SHORT, 2, 'n', 0, 3},
          {"T64", PL_INT64, 0, 'n', 31}}},
    };
    m.sets = {{"OWNS", 'l', 0, {{1, {}}, {2, {}}}}};
    return m;
}

// The RPC layer's rpc_call by its version: a program that also links
// libtirpc (a benchmark does) may otherwise bind the name to libtirpc's.
inline auto rpcCall()
{
    using RpcCall = std::int16_t (*)(RPC_DATA_*, PL_DATADESC*, PL_DATADESC**, std::int16_t*);
    return reinterpret_cast<RpcCall>(dlvsym(RTLD_DEFAULT, "rpc_call", "ZKRPC32_1"));
}

// Logs a second session in on the server of `env`; 0 on failure.
inline std::uint16_t loginSecondSession(DevServerEnv& env)
{
    const std::uint16_t session = dd_nextSess(1);
    PL_DATADESC* in = pl_alloc();
    const std::int16_t proposed = static_cast<std::int16_t>(session);
    pl_put(in, PL_STRING, 0, "user2", 0);
    pl_put(in, PL_STRING, 0, "password", 0);
    pl_put(in, PL_SHORT, 0, &proposed, 0);
    RPC_DATA_ login{env.alias().c_str(), proposed, RPC_FLAG_OPEN | RPC_FLAG_LOGIN, RPC_MODULE_SYSTEM, 0};
    std::int16_t result = -1;
    const auto call = rpcCall();
    if (!call || call(&login, in, nullptr, &result) != S_OKAY || result != S_OKAY)
        return 0;
    return session;
}

inline void logoutSession(std::uint16_t session)
{
    PL_DATADESC* in = pl_alloc();
    pl_put(in, PL_USHORT, 0, &session, 0);
    RPC_DATA_ logout{nullptr, static_cast<std::int16_t>(session), RPC_FLAG_CLOSE | RPC_FLAG_RELEASE, RPC_MODULE_SYSTEM,
                     1};
    std::int16_t result = 0;
    if (const auto call = rpcCall())
        call(&logout, in, nullptr, &result);
    dd_close(session);
}

} // namespace zvk::test
