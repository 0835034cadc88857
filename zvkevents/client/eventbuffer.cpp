#include "zvkevents/client/eventbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "evlink9/cxml.h"
#include "platform/atomicfile.h"
#include "platform/filereplace.h"
#include "zvkevents/client/attribute_number.h"

namespace pf = zvk::platform;

namespace evlink {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A text with no element: white space, declarations and comments only (the
// state LoadBuffer leaves the file in).
bool holdsNoElement(const std::string& text)
{
    std::size_t at = 0;
    for (;;) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        if (at == text.size())
            return true;
        const char* close = text.compare(at, 2, "<?") == 0 ? "?>" : text.compare(at, 4, "<!--") == 0 ? "-->" : nullptr;
        if (!close)
            return false;
        const std::size_t end = text.find(close, at + 2);
        if (end == std::string::npos)
            return false;
        at = end + std::strlen(close);
    }
}

// Drops every CR in place. The file keeps CRs only in the events added
// last, so the text is passed over with memchr up to the first one.
void dropCarriageReturns(std::string& text)
{
    char* const begin = text.data();
    char* const end = begin + text.size();
    char* from = static_cast<char*>(std::memchr(begin, '\r', text.size()));
    if (!from)
        return;
    char* to = from;
    while (from < end) {
        ++from; // past the CR
        char* const next = static_cast<char*>(std::memchr(from, '\r', static_cast<std::size_t>(end - from)));
        char* const stop = next ? next : end;
        std::memmove(to, from, static_cast<std::size_t>(stop - from));
        to += stop - from;
        from = stop;
    }
    text.resize(static_cast<std::size_t>(to - begin));
}

// Room the events take in the document, escaping counted at its widest, so
// that adding them does not copy the document read.
std::size_t roomFor(const std::vector<Message>& events)
{
    std::size_t room = 0;
    for (const Message& m : events) {
        room += 256 + 6 * (m.User.size() + m.Host.size() + m.File.size());
        if (!m.Data.IsEmpty())
            room += 64 + 6 * static_cast<std::size_t>(m.Data.Length());
        for (const std::string& p : m.Params)
            room += 32 + 6 * p.size();
    }
    return room;
}

std::string failureLine(int error)
{
    return "x_EvSys JUPClient::AddInBuffer - Error (" + std::to_string(error) + ") in proccess parsing XML";
}

} // namespace

CEventBuffer::CEventBuffer(std::string path, LogFn log) : path_(std::move(path)), log_(std::move(log)) {}

void CEventBuffer::log(const std::string& line) const
{
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool CEventBuffer::Add(const Message& event) { return Add(std::vector<Message>{event}); }

bool CEventBuffer::Add(const std::vector<Message>& events)
{
    if (path_.empty()) {
        log(failureLine(ENOENT));
        return false;
    }
    pf::FileLock lock(lockPath());
    if (!lock.held()) {
        log(failureLine(errno));
        return false;
    }
    CXml x;
    std::string text;
    bool fresh = true;
    switch (pf::readWholeFile(path_, text, CXml::kMaxDocument, roomFor(events))) {
    case pf::ReadResult::Missing:
        break;
    case pf::ReadResult::Failed:
        // What cannot be read is not replaced.
        log(failureLine(errno));
        return false;
    case pf::ReadResult::TooLarge:
        // Too large to be read back: kept aside like a malformed file.
        if (pf::moveAside(path_).empty()) {
            log(failureLine(errno));
            return false;
        }
        break;
    case pf::ReadResult::Ok:
        if (!text.empty()) {
            dropCarriageReturns(text);
            if (x.Parse(std::move(text)) && x.FindElement(kRoot)) {
                fresh = false;
            } else if (holdsNoElement(x.GetDocument())) {
                // Emptied by a reader: started anew.
            } else if (pf::moveAside(path_).empty()) {
                // Events of a file that does not parse are kept for a person
                // to look at: it is set aside, not overwritten.
                log(failureLine(errno));
                return false;
            }
        }
        break;
    }
    if (fresh) {
        x.Parse(kHeader);
        x.AddElement(kRoot);
    }
    x.EnterElement();
    for (const Message& m : events) {
        x.AddElement("Message");
        x.SetAttribute("User", m.User.c_str());
        x.SetAttribute("Host", m.Host.c_str());
        x.SetAttribute("Pattern", std::to_string(m.Code).c_str());
        x.SetAttribute("UserTime", std::to_string(m.Time).c_str());
        x.SetAttribute("NumLine", std::to_string(m.Line).c_str());
        x.SetAttribute("NameFile", m.File.c_str());
        x.SetAttribute("CodePage", std::to_string(m.Language).c_str());
        if (!m.Data.IsEmpty())
            x.SetAttribute("Data", m.Data.ToString(0).c_str());
        x.EnterElement();
        for (const std::string& p : m.Params) {
            x.AddElement("Parametr");
            x.SetAttribute("Value", p.c_str());
        }
        x.LeaveElement();
    }
    if (!x.Save(path_.c_str())) {
        log(failureLine(errno));
        return false;
    }
    return true;
}

std::size_t CEventBuffer::BatchFor(std::size_t events, std::size_t least)
{
    // Each rewrite copies what is left of the file, so a fixed batch costs
    // the square of the file's size; a batch of a sixteenth of the events
    // keeps the rewrites of one replay to sixteen.
    const std::size_t share = (events + kMaxRewrites - 1) / kMaxRewrites;
    return std::max<std::size_t>({least, share, 1});
}

std::size_t CEventBuffer::Replay(const SendFn& send, std::size_t batch)
{
    if (path_.empty())
        return 0;
    pf::FileLock lock(lockPath());
    if (!lock.held()) {
        log(failureLine(errno));
        return 0;
    }
    std::string text;
    if (pf::readWholeFile(path_, text, CXml::kMaxDocument) != pf::ReadResult::Ok)
        return 0;
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    CXml x;
    if (!x.Parse(text) || !x.FindElement(kRoot))
        return 0;

    // Each event with the offset of its element in the text: what is left
    // after the first k events is the text without the span from the first
    // event up to the k-th, every byte of the others kept as it was.
    std::vector<Message> events;
    std::vector<std::size_t> starts;
    while (x.FindChild("Message")) {
        x.EnterElement();
        starts.push_back(static_cast<std::size_t>(x.Positions()[static_cast<std::size_t>(x.Current())].startTagBegin));
        Message m;
        m.User = x.GetAttribute("User");
        m.Host = x.GetAttribute("Host");
        m.Code = AttributeLong(x.GetAttribute("Pattern"));
        m.Time = AttributeLong(x.GetAttribute("UserTime"));
        m.Line = AttributeLong(x.GetAttribute("NumLine"));
        m.File = x.GetAttribute("NameFile");
        m.Language = AttributeLong(x.GetAttribute("CodePage"));
        m.DataText = x.GetAttribute("Data");
        m.Data = ParseDataText(m.DataText);
        while (x.FindChild("Parametr")) {
            x.EnterElement();
            m.Params.push_back(x.GetAttribute("Value"));
            x.LeaveElement();
        }
        x.LeaveElement();
        events.push_back(std::move(m));
    }
    if (events.empty())
        return 0;

    auto left = [&](std::size_t delivered) -> std::string {
        if (delivered < events.size())
            return text.substr(0, starts.front()) + text.substr(starts[delivered]);
        // All delivered: the declaration line stays, the root goes.
        CXml emptied;
        emptied.Parse(text);
        emptied.CutRoot(kRoot);
        return emptied.GetDocument();
    };
    batch = BatchFor(events.size(), batch);
    std::size_t delivered = 0, stored = 0;
    auto store = [&]() {
        if (delivered == stored)
            return true;
        if (!pf::writeFileAtomically(path_, left(delivered))) {
            log(failureLine(errno));
            return false;
        }
        stored = delivered;
        return true;
    };
    try {
        while (delivered < events.size() && send(events[delivered])) {
            ++delivered;
            // A file that cannot be rewritten still holds the batch just
            // sent: sending more would only add to what is sent twice.
            if (delivered - stored >= batch && !store())
                return delivered;
        }
    } catch (...) {
        store();
        throw;
    }
    store();
    return delivered;
}

ucBLOBrpc CEventBuffer::ParseDataText(const std::string& text)
{
    ucBLOBrpc block;
    if (text.find("BLOB Length") == std::string::npos)
        return block;
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at)) {
        at += 2;
        int value = 0, digits = 0;
        while (digits < 2 && at < text.size() && hexDigit(text[at]) >= 0) {
            value = value * 16 + hexDigit(text[at]);
            ++at;
            ++digits;
        }
        // "0x" with no digit behind it is no byte.
        if (digits)
            bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (!bytes.empty())
        block.Assign(static_cast<std::uint32_t>(bytes.size()), bytes.data(), false);
    return block;
}

} // namespace evlink
