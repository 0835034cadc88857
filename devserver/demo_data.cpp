#include "devserver/demo_data.h"

#include <cstring>
#include <vector>

#include "devserver/dictionary.h"
#include "devserver/rdmscript.h"

namespace zvk::dev {

void addDemoData(RpcServer& rpc)
{
    std::vector<std::uint8_t> record(sizeof(std::int32_t) + kDemoRecordNameSize, 0);
    std::memcpy(record.data(), &kDemoRecordNumber, sizeof kDemoRecordNumber);
    std::memcpy(record.data() + sizeof kDemoRecordNumber, kDemoRecordName, std::strlen(kDemoRecordName));

    // The handlers keep the script's state; the object itself may go.
    RdmScript script(rpc);
    script.set(63, {S_OKAY, {Out::ulongValue(1)}}); // d_open
    script.set(69, {S_OKAY, {}});                   // d_recfrst
    script.set(73, {S_OKAY, {Out::block(record)}}); // d_recread
    script.set(44, {S_OKAY, {}});                   // d_iclose
    script.set(0, {S_OKAY, {}});                    // d_close

    // The record's descriptor, by which d_recread bounds what it copies.
    DictionarySchema schema;
    schema.set(2, kDemoRecordType,
               {{0, PL_STRUCT, PL_FLAG_GROUP_BEGIN},
                {0, PL_LONG, 0},
                {kDemoRecordNameSize, PL_CHAR, PL_FLAG_ARRAY},
                {0, PL_STRUCT, PL_FLAG_GROUP_END}});
    schema.install(rpc);
}

} // namespace zvk::dev
