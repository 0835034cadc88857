// The offline event buffer: events that could not be sent, kept in an XML
// file (root ZVKConfig, one Message per event with its Parametr children)
// until the next connection sends them.
//
// Every read-modify-write of the file holds an exclusive lock on
// "<file>.lock", so processes that add or replay events at once lose none;
// every write replaces the file atomically; a file that cannot be parsed is
// moved aside, never overwritten.
//
// The process keeps, for the two files it added to last (up to 8 MiB each),
// the text it last wrote and the text it last parsed: an Add that reads one
// of them back byte for byte adds its events without parsing the file again,
// and writes the same bytes it would have written after parsing it.
#pragma once

#include <cstddef>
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

    // Receives one event of the file; false when it could not be delivered
    // (that event and those behind it stay in the file).
    using SendFn = std::function<bool(const Message&)>;

    // Hands the events of the file to `send`, oldest first, and takes them
    // out of the file only once they are delivered: after every batch of
    // delivered events, and when the replay ends, the file is rewritten with
    // the events still undelivered. The batch is BatchFor(events in the
    // file, `batch`): at least `batch`, and large enough that one replay
    // rewrites the file at most kMaxRewrites times. The lock is held from
    // the first read to the last rewrite, so an event is either delivered or
    // still in the file whenever the process dies; at most the batch in
    // flight is delivered again by the next replay. Holding the lock means
    // that every other writer of the file (Add, another replay, in this
    // process or another) waits until the whole replay has been sent. A
    // rewrite that fails ends the replay (the events of that batch stay in
    // the file). A malformed file is left as it is. Returns how many events
    // were delivered.
    std::size_t Replay(const SendFn& send, std::size_t batch = kReplayBatch);

    // The events delivered between two rewrites of a file of `events`.
    static std::size_t BatchFor(std::size_t events, std::size_t least = kReplayBatch);

    static constexpr std::size_t kReplayBatch = 64;
    static constexpr std::size_t kMaxRewrites = 16;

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
