// A one-record database that the zvk-devserver program answers for, so that
// the data-manipulation examples have something to read: "_qvrdm" functions
//   63 d_open     result 0, database number 1;
//   69 d_recfrst  result 0;
//   73 d_recread  result 0, the record below (36 bytes, this machine's layout);
//   44 d_iclose, 0 d_close  result 0;
//  109 the descriptor of record type 10000: a long, then 32 chars.
// The record: int32_t number = 1; char name[32] = "Demo record" (zero-filled).
#pragma once

#include <cstdint>

#include "devserver/contract.h"
#include "zkrdm32.h"

namespace zvk::dev {

inline constexpr std::int32_t kDemoRecordType = DD_RECORD_BASE;
inline constexpr std::int32_t kDemoRecordNumber = 1;
inline constexpr const char* kDemoRecordName = "Demo record";
inline constexpr std::uint32_t kDemoRecordNameSize = 32;

void addDemoData(RpcServer& rpc);

} // namespace zvk::dev
