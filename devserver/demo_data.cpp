#include "devserver/demo_data.h"

#include <cstring>
#include <vector>

#include "devserver/rdmscript.h"

namespace zvk::dev {

void addDemoData(RpcServer& rpc)
{
    std::vector<std::uint8_t> record(sizeof(std::int32_t) + kDemoRecordNameSize, 0);
    std::memcpy(record.data(), &kDemoRecordNumber, sizeof kDemoRecordNumber);
    std::memcpy(record.data() + sizeof kDemoRecordNumber, kDemoRecordName, std::strlen(kDemoRecordName));

    // The handlers keep the script's state; the object itself may go.
    RdmScript script(rpc);
    script.set(63, {S_OKAY, {Out::ulongValue(1)}});  // d_open
    script.set(69, {S_OKAY, {}});                     // d_recfrst
    script.set(73, {S_OKAY, {Out::block(record)}});   // d_recread
    script.set(44, {S_OKAY, {}});                     // d_iclose
    script.set(0, {S_OKAY, {}});                      // d_close
}

} // namespace zvk::dev
