// The offline event buffer: events that could not be sent, kept in an XML
// file (root ZVKConfig, one Message per event with its Parametr children)
// until the next connection sends them.
//
// Every read-modify-write of the file holds an exclusive lock on
// "<file>.lock", so processes that add events at once lose none; every
// write replaces the file through a temporary file; a file that cannot be
// parsed is moved aside, never overwritten.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "evlink9/records.h"

namespace evlink {

class CEventBuffer {
public:
    // Receives a line for the server log.
    using LogFn = std::function<void(const std::string&)>;

    // A null log writes the lines to the standard error stream.
    explicit CEventBuffer(std::string path, LogFn log = {});

    const std::string& Path() const { return path_; }

    // Appends the events, oldest first, at the end of the file. False (and a
    // log line) when they could not be stored.
    bool Add(const Message& event);
    bool Add(const std::vector<Message>& events);

    // Takes every event out of the file, in file order, appending them to
    // `events`; the file keeps its declaration line only. A file that cannot
    // be emptied keeps its events, and none is returned (they are not sent
    // twice). A malformed file is left as it is.
    void Take(std::vector<Message>& events);

    // The text form of a byte block ("{BLOB Length 3 : 0x01, 0x02, 0xFF}")
    // read back: every "0x" followed by hex digits is one byte.
    static ucBLOBrpc ParseDataText(const std::string& text);

    static constexpr const char* kHeader = "<?m_xmlParser version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";
    static constexpr const char* kRoot = "ZVKConfig";

private:
    void log(const std::string& line) const;
    std::string lockPath() const { return path_ + ".lock"; }

    std::string path_;
    LogFn log_;
};

} // namespace evlink
