#include "zvkevents/client/eventbuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <utility>

#include "evlink9/cxml.h"
#include "platform/atomicfile.h"
#include "platform/filereplace.h"
#include "zvkevents/client/attribute_number.h"
#include "zvkevents/client/xml_escape.h"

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

// Drops every CR in place, none of which lies before `start`. The file
// keeps CRs only in the events added last, so the text is passed over with
// memchr up to the first one. Returns where that was (the size: none).
std::size_t dropCarriageReturns(std::string& text, std::size_t start = 0)
{
    char* const begin = text.data();
    char* const end = begin + text.size();
    start = std::min(start, text.size());
    char* from = static_cast<char*>(std::memchr(begin + start, '\r', text.size() - start));
    if (!from)
        return text.size();
    const auto first = static_cast<std::size_t>(from - begin);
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
    return first;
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

// A document this process knows to parse, with where its root lies once
// its CRs are dropped: an Add that reads back exactly these bytes puts its
// events in front of the root's end tag without parsing the document again;
// any other text is parsed as always. Only the bytes are trusted, never
// where they came from: another writer, a replay, a file set aside or two
// names for one file simply make the text differ.
struct Known {
    std::string text;          // the file's bytes
    std::size_t firstCr = 0;   // no CR in text before this index
    std::size_t rootOpen = 0;  // the ">" of the root's start tag, in text without its CRs
    std::size_t rootClose = 0; // the "<" of the root's end tag, in text without its CRs

    bool matches(const std::string& bytes) const { return !text.empty() && bytes == text; }
    void forget() { text.clear(); }
};

// What Add keeps of one file between calls: the document it wrote last, the
// one it parsed last (the file as another writer left it), and room for
// the next read, so that it is not allocated anew.
struct Remembered {
    Known written;
    Known parsed;
    std::string spare;
};

// Documents larger than this are not kept in memory between Adds.
constexpr std::size_t kMaxRemembered = std::size_t{8} << 20;
// Nor more files than this (the least recently written goes first).
constexpr std::size_t kRememberedFiles = 2;

// The documents of the buffer files, by path, for the whole process: the
// buffer objects are short-lived and several may name one file. An entry is
// taken out while its file is locked and put back after the write, so at
// most one Add works on it at a time.
class KnownDocuments {
public:
    Remembered take(const std::string& path)
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        for (auto i = entries_.begin(); i != entries_.end(); ++i)
            if (i->first == path) {
                Remembered r = std::move(i->second);
                entries_.erase(i);
                return r;
            }
        return {};
    }

    void keep(const std::string& path, Remembered&& r)
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        for (auto i = entries_.begin(); i != entries_.end(); ++i)
            if (i->first == path) {
                entries_.erase(i);
                break;
            }
        entries_.emplace_front(path, std::move(r));
        if (entries_.size() > kRememberedFiles)
            entries_.pop_back();
    }

private:
    std::mutex mutex_;
    std::list<std::pair<std::string, Remembered>> entries_; // the latest first
};

KnownDocuments& knownDocuments()
{
    // Never destroyed: an Add may still run while the process exits.
    static KnownDocuments* const documents = new KnownDocuments;
    return *documents;
}

// `value` as an attribute value, as CXml::SetAttribute writes it (the value
// ends at its first NUL, as a C string).
void appendAttribute(std::string& out, const char* name, const std::string& value)
{
    out += ' ';
    out += name;
    out += "=\"";
    zvk::xml::appendEscaped(out, std::string_view(value.c_str()), true);
    out += '"';
}

// The events' elements as Add writes them through CXml into a root that
// has children or text already: each element and each line end is put in
// front of the root's end tag, one after the other.
std::string elementsOf(const std::vector<Message>& events)
{
    std::string out;
    for (const Message& m : events) {
        out += "<Message";
        appendAttribute(out, "User", m.User);
        appendAttribute(out, "Host", m.Host);
        appendAttribute(out, "Pattern", std::to_string(m.Code));
        appendAttribute(out, "UserTime", std::to_string(m.Time));
        appendAttribute(out, "NumLine", std::to_string(m.Line));
        appendAttribute(out, "NameFile", m.File);
        appendAttribute(out, "CodePage", std::to_string(m.Language));
        if (!m.Data.IsEmpty())
            appendAttribute(out, "Data", m.Data.ToString(0));
        if (m.Params.empty()) {
            out += "/>\r\n";
            continue;
        }
        out += ">\r\n";
        for (const std::string& p : m.Params) {
            out += "<Parametr";
            appendAttribute(out, "Value", p);
            out += "/>\r\n";
        }
        out += "</Message>\r\n";
    }
    return out;
}

// Takes the root's tags at `rootOpen` (its start tag's ">") and `rootClose`
// (its end tag's "<") in the text without CRs. False when the root is not
// one that can be added to by splicing: an empty one ("<r/>") or one with
// nothing between its tags (both written differently).
bool placeRoot(Known& k, std::size_t rootOpen, std::size_t rootClose)
{
    k.rootOpen = rootOpen;
    k.rootClose = rootClose;
    return k.text.size() <= kMaxRemembered && rootOpen < rootClose && rootClose - rootOpen > 1;
}

// The same for tags found in the text as it is kept, with its CRs (none of
// which lies before `noCrBefore`).
bool placeRootInText(Known& k, std::size_t rootOpen, std::size_t rootClose, std::size_t noCrBefore)
{
    const std::string& t = k.text;
    if (rootClose >= t.size() || t.compare(rootClose, 2, "</") != 0 || noCrBefore > t.size())
        return false;
    const char* const first = static_cast<const char*>(std::memchr(t.data() + noCrBefore, '\r', t.size() - noCrBefore));
    k.firstCr = first ? static_cast<std::size_t>(first - t.data()) : t.size();
    auto crsBefore = [&](std::size_t at) {
        return at > k.firstCr ? static_cast<std::size_t>(std::count(t.begin() + static_cast<std::ptrdiff_t>(k.firstCr),
                                                                    t.begin() + static_cast<std::ptrdiff_t>(at), '\r'))
                              : 0;
    };
    return rootOpen < rootClose && placeRoot(k, rootOpen - crsBefore(rootOpen), rootClose - crsBefore(rootClose));
}

// Puts `elements` in front of the root's end tag of `text`, the document
// `known` describes with its CRs dropped; describes the result in `next`.
// False (nothing changed) when the document would grow too large for CXml,
// which would then write only part of the events.
bool splice(std::string& text, const Known& known, const std::string& elements, Known& next)
{
    if (known.rootClose >= text.size() || text.compare(known.rootClose, 2, "</") != 0 ||
        elements.size() >= CXml::kMaxDocument - text.size())
        return false;
    text.insert(known.rootClose, elements);
    const std::size_t cr = elements.find('\r');
    next.firstCr = cr == std::string::npos ? text.size() : known.rootClose + cr;
    next.rootOpen = known.rootOpen;
    next.rootClose = known.rootClose + elements.size() -
                     static_cast<std::size_t>(std::count(elements.begin(), elements.end(), '\r'));
    return true;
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
    Remembered r = knownDocuments().take(path_);
    Known next;
    bool spliced = false;
    // The text parsed holds no CR, and the events go behind the root's end
    // tag as it was read: no CR lies in front of that in the text written.
    std::size_t noCrBefore = 0;
    CXml x;
    std::string text = std::move(r.spare);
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
            // A document known byte for byte parses, with its root where it
            // was left, so the events go straight in.
            const Known* const known = r.written.matches(text)  ? &r.written
                                       : r.parsed.matches(text) ? &r.parsed
                                                                : nullptr;
            if (known) {
                dropCarriageReturns(text, known->firstCr);
                spliced = splice(text, *known, elementsOf(events), next);
                if (spliced)
                    break;
            } else {
                // A text read for the first time is kept as it was read, in
                // case the next Add finds it again.
                if (text.size() <= kMaxRemembered)
                    r.parsed.text.assign(text);
                else
                    r.parsed.forget();
            }
            const std::size_t firstCr = dropCarriageReturns(text);
            const bool parsed = x.Parse(std::move(text)) && x.FindElement(kRoot);
            const XmlNodePos& root = x.Positions()[static_cast<std::size_t>(x.Current())];
            if (!known) {
                r.parsed.firstCr = firstCr;
                if (!(parsed && placeRoot(r.parsed, static_cast<std::size_t>(root.startTagEnd),
                                          static_cast<std::size_t>(root.endTagBegin))))
                    r.parsed.forget();
            }
            if (parsed) {
                fresh = false;
                noCrBefore = static_cast<std::size_t>(root.endTagBegin);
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
    if (spliced) {
        // Written as CXml::Save writes a document.
        const char* const path = path_.c_str();
        if (!(*path && pf::writeFileAtomically(path, text))) {
            log(failureLine(errno));
            return false;
        }
        next.text = std::move(text);
        r.spare = std::move(r.written.text);
        r.written = std::move(next);
        knownDocuments().keep(path_, std::move(r));
        return true;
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
    // Kept for the next Add, in the buffer of the one kept before (a copy
    // costs less than a buffer allocated anew for the next read).
    const std::string& document = x.GetDocument();
    const std::int32_t root = x.Positions()[0].firstChild;
    if (document.size() <= kMaxRemembered && root > 0) {
        const XmlNodePos& at = x.Positions()[static_cast<std::size_t>(root)];
        r.written.text.assign(document);
        if (!placeRootInText(r.written, static_cast<std::size_t>(at.startTagEnd),
                             static_cast<std::size_t>(at.endTagBegin), noCrBefore))
            r.written.forget();
    } else {
        r.written.forget();
    }
    knownDocuments().keep(path_, std::move(r));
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
    // The file is rewritten below: what Add knew of it is let go.
    knownDocuments().take(path_);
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
