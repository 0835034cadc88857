// The texts of the fatal-error report and ERRLOG.LOG.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zvk::rpclink {

// An id above 100000 is shown as "VE" and id - 200000, any other as "CO" and the id.
struct FatalId {
    const char* prefix;
    std::int64_t number;
};
FatalId fatalId(std::uint32_t id);

// The text of the report box.
std::string fatalMessage(std::uint32_t id, unsigned moduleNumber, unsigned line);
// The banner that starts an empty ERRLOG.LOG, one entry per write.
std::vector<std::string> errlogBanner();
// One line of ERRLOG.LOG; a NULL class name is shown as "-----".
std::string errlogLine(const std::tm& utc, const char* className, std::uint32_t id, unsigned moduleNumber,
                       unsigned line);
// Appends the line (after the banner when the file is empty); false when
// the file cannot be opened or written.
bool appendErrlog(const char* className, std::uint32_t id, unsigned moduleNumber, unsigned line);

} // namespace zvk::rpclink
