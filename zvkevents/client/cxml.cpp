// CXml: the document text and its element table. Pure: bytes in, bytes and
// positions out (Load and Save are in cxml_file.cpp).
#include "evlink9/cxml.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "zvkevents/client/xml_escape.h"

namespace {

// Character classes of the scanner, one table read per byte.
enum : unsigned char { kSpace = 1, kDelimiter = 2 };

constexpr struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses()
    {
        for (const char c : {' ', '\t', '\n', '\r'})
            of[static_cast<unsigned char>(c)] = kSpace;
        for (const char c : {'<', '>', '=', '\\', '/', '?', '!'})
            of[static_cast<unsigned char>(c)] = kDelimiter;
    }
} kClasses;

bool isSpace(char c) { return kClasses.of[static_cast<unsigned char>(c)] == kSpace; }

// Characters that end an unquoted token (and are tokens of their own).
bool isDelimiter(char c) { return kClasses.of[static_cast<unsigned char>(c)] == kDelimiter; }

// A name that reads back as one unquoted token.
bool isPlainName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (isSpace(*p) || isDelimiter(*p) || *p == '"' || *p == '\'' || *p == '&')
            return false;
    return true;
}

// text.find(c, from), looking at the first few bytes itself: between two
// tags there is mostly a line end only, too short a stretch to pay for a
// call of the library's search.
std::size_t findNear(const std::string& text, char c, std::size_t from)
{
    const std::size_t near = std::min(text.size(), from + 4);
    for (std::size_t i = from; i < near; ++i)
        if (text[i] == c)
            return i;
    return near < text.size() ? text.find(c, near) : std::string::npos;
}

} // namespace

// Scanner state: start, end (inclusive; end < start for an empty token),
// next scan index, quoted flag.
struct CXml::Token {
    std::int32_t start = 0;
    std::int32_t end = -1;
    std::int32_t next = 0;
    bool quoted = false;

    std::int32_t length() const { return end - start + 1; }
};

CXml::CXml() { Parse(static_cast<const char*>(nullptr)); }

CXml::CXml(const CXml& other)
    : document_(other.document_), positions_(other.positions_), parent_(other.parent_), current_(other.current_),
      child_(other.child_), nextFree_(other.nextFree_), valid_(other.valid_)
{}

CXml& CXml::operator=(const CXml& other)
{
    if (this != &other) {
        document_ = other.document_;
        positions_ = other.positions_;
        parent_ = other.parent_;
        current_ = other.current_;
        child_ = other.child_;
        nextFree_ = other.nextFree_;
        valid_ = other.valid_;
    }
    return *this;
}

CXml::~CXml() = default;

bool CXml::nextToken(Token& t) const
{
    const auto len = static_cast<std::int32_t>(document_.size());
    const char* d = document_.data();
    std::int32_t i = t.next;
    while (i < len && isSpace(d[i]))
        ++i;
    t.quoted = false;
    if (i >= len) {
        t.start = i;
        t.end = i - 1;
        t.next = i;
        return false;
    }
    const char c = d[i];
    if (c == '"' || c == '\'') {
        t.quoted = true;
        t.start = i + 1;
        const void* q = std::memchr(d + i + 1, c, static_cast<std::size_t>(len - i - 1));
        if (q) {
            const auto at = static_cast<std::int32_t>(static_cast<const char*>(q) - d);
            t.end = at - 1;
            t.next = at + 1;
        } else {
            t.end = len - 1;
            t.next = len;
        }
        return true;
    }
    t.start = i;
    if (isDelimiter(c)) {
        t.end = i;
        t.next = i + 1;
        return true;
    }
    std::int32_t j = i + 1;
    while (j < len && kClasses.of[static_cast<unsigned char>(d[j])] == 0)
        ++j;
    t.end = j - 1;
    t.next = j;
    return true;
}

// The token's characters equal the name's first characters, and the name
// ends there or goes on with space, "=", "/" or "[". Names are byte strings:
// an element's own name may hold any byte but the markup characters.
bool CXml::tokenMatches(const Token& t, std::string_view name) const
{
    const std::int32_t n = t.length();
    if (n <= 0 || name.size() < static_cast<std::size_t>(n) ||
        std::memcmp(document_.data() + t.start, name.data(), static_cast<std::size_t>(n)) != 0)
        return false;
    if (name.size() == static_cast<std::size_t>(n))
        return true;
    const char after = name[static_cast<std::size_t>(n)];
    return after == ' ' || after == '=' || after == '/' || after == '[';
}

// Skips the special node whose "<" is at `at`; returns the index behind it,
// or -1 when it is not a special node or is not terminated.
std::int32_t CXml::skipSpecial(std::int32_t at, int& kind) const
{
    kind = 0;
    const auto len = static_cast<std::int32_t>(document_.size());
    if (at < 0 || at + 2 >= len || document_[static_cast<std::size_t>(at)] != '<')
        return -1;
    const char c1 = document_[static_cast<std::size_t>(at) + 1];
    const char c2 = document_[static_cast<std::size_t>(at) + 2];
    auto behind = [&](const char* terminator, std::int32_t from, int k) -> std::int32_t {
        const std::size_t p = document_.find(terminator, static_cast<std::size_t>(from));
        if (p == std::string::npos)
            return -1;
        kind = k;
        return static_cast<std::int32_t>(p + std::strlen(terminator));
    };
    if (c1 == '?')
        return behind("?>", at + 2, 16);
    if (c1 != '!')
        return -1;
    if (c2 == '[')
        return behind("]]>", at + 3, 8);
    if (c2 == '-')
        return behind("-->", at + 2, 32);
    // A declaration: tokens up to the first ">" outside brackets.
    Token t;
    t.next = at + 2;
    int depth = 0;
    while (nextToken(t)) {
        if (t.quoted)
            continue;
        for (std::int32_t i = t.start; i <= t.end; ++i) {
            const char c = document_[static_cast<std::size_t>(i)];
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            else if (c == '>' && depth <= 0) {
                kind = 64;
                return i + 1;
            }
        }
    }
    return -1;
}

std::string CXml::nameOf(std::int32_t element) const
{
    if (element <= 0 || element >= nextFree_)
        return {};
    Token t;
    t.next = positions_[static_cast<std::size_t>(element)].startTagBegin + 1;
    if (!nextToken(t) || t.quoted)
        return {};
    return document_.substr(static_cast<std::size_t>(t.start), static_cast<std::size_t>(t.length()));
}

bool CXml::nameMatches(std::int32_t element, const char* name) const
{
    if (!name || !*name)
        return true;
    Token t;
    t.next = positions_[static_cast<std::size_t>(element)].startTagBegin + 1;
    return nextToken(t) && !t.quoted && tokenMatches(t, std::string_view(name));
}

bool CXml::fail(const char* format, std::int32_t element)
{
    error_ = format;
    const std::size_t at = error_.find("%s");
    if (at != std::string::npos)
        error_.replace(at, 2, nameOf(element));
    return false;
}

std::int32_t CXml::newEntry()
{
    positions_.emplace_back();
    return nextFree_++;
}

void CXml::resetCursor() { setCursor(0, 0, 0); }

void CXml::setCursor(std::int32_t parent, std::int32_t current, std::int32_t child)
{
    parent_ = parent;
    current_ = current;
    child_ = child;
    valid_ = current != 0 ? 1 : 0;
}

bool CXml::Parse(const char* text) { return Parse(text ? std::string(text) : std::string()); }

bool CXml::Parse(const std::string& text) { return Parse(std::string(text)); }

bool CXml::Parse(std::string&& text)
{
    error_.clear();
    positions_.clear();
    nextFree_ = 1;
    bool ok = false;
    if (text.size() >= kMaxDocument) {
        // Positions are 32-bit: such a text cannot be addressed.
        document_.clear();
        error_ = "Document too large";
    } else {
        document_ = std::move(text);
        positions_.reserve(document_.size() / 64 + 8);
        positions_.emplace_back();
        if (!document_.empty())
            ok = parseAll();
    }
    if (!ok) {
        positions_.assign(1, XmlNodePos{});
        nextFree_ = 1;
    }
    resetCursor();
    return ok;
}

// Parses the first element of the text under entry 0. Iterative: an open
// element's end-tag word holds its scan position while its children are
// read, and its last child is kept on a stack, so nesting depth costs heap
// memory, not call stack.
bool CXml::parseAll()
{
    const char* d = document_.data();
    auto at = [this](std::int32_t i) -> XmlNodePos& { return positions_[static_cast<std::size_t>(i)]; };
    std::vector<std::int32_t> lastChild{0};
    std::int32_t parent = 0;
    for (;;) {
        // One element under `parent`, or the parent's end tag.
        std::int32_t done = 0; // the element completed under `parent`
        // The entry an element found here takes; it is made once a start
        // tag is read (an end tag takes none, and no error text names it).
        const std::int32_t node = nextFree_;
        bool endOfParent = false;
        // Makes the entry of the element whose start tag begins at `lt` and
        // ends at the first ">" from `from`: an empty element is done, any
        // other becomes the parent of the children that follow.
        auto openElement = [&](std::size_t lt, std::size_t from) {
            newEntry();
            at(node).parent = parent;
            at(node).startTagBegin = static_cast<std::int32_t>(lt);
            const std::size_t gt = document_.find('>', from);
            if (gt == std::string::npos)
                return fail("End of tag not found", node);
            at(node).startTagEnd = static_cast<std::int32_t>(gt);
            if (d[gt - 1] == '/') {
                at(node).endTagBegin = static_cast<std::int32_t>(gt) - 1;
                at(node).endTagEnd = static_cast<std::int32_t>(gt);
                done = node;
            } else {
                at(node).endTagBegin = static_cast<std::int32_t>(gt) + 1;
                lastChild.push_back(0);
                parent = node;
            }
            return true;
        };
        for (;;) {
            const std::size_t lt = findNear(document_, '<', static_cast<std::size_t>(at(parent).endTagBegin));
            if (lt == std::string::npos)
                return fail("Element tag not found", node);
            at(parent).endTagBegin = static_cast<std::int32_t>(lt);
            const std::size_t first = lt + 1;
            if (first < document_.size() && kClasses.of[static_cast<unsigned char>(d[first])] == 0 && d[first] != '"' &&
                d[first] != '\'') {
                // The common start tag: its name right behind the "<". The
                // name holds no ">", so the tag's end is the first ">" behind
                // the "<", found without reading the name as a token.
                if (!openElement(lt, first))
                    return false;
                break;
            }
            Token t;
            t.next = static_cast<std::int32_t>(lt) + 1;
            if (!nextToken(t))
                return fail("Abrupt end within tag", node);
            if (t.quoted)
                return fail("Tag starts with quote", node);
            const char c = d[t.start];
            if (c == '?' || c == '!') {
                int kind = 0;
                const std::int32_t behind = skipSpecial(static_cast<std::int32_t>(lt), kind);
                if (behind < 0)
                    return fail("Invalid node", node);
                at(parent).endTagBegin = behind;
                continue;
            }
            if (c == '/') {
                endOfParent = true;
                break;
            }
            if (!openElement(lt, static_cast<std::size_t>(t.next)))
                return false;
            break;
        }
        if (endOfParent) {
            if (parent == 0)
                return false; // an end tag where the root should start
            // The parent's end tag: "/", its name, then tokens up to ">".
            // Its "<" is the one just read (the parent's scan stopped there).
            const auto lt = static_cast<std::size_t>(at(parent).endTagBegin);
            // The common end tag, "</name>" with nothing between, behind a
            // start tag with its name right behind the "<": the tokens would
            // be "/", the name (which ends at the ">") and ">". The name is
            // compared as it is read.
            const std::size_t size = document_.size();
            const auto nameAt = static_cast<std::size_t>(at(parent).startTagBegin) + 1;
            bool plain = false;
            if (d[lt + 1] == '/' && kClasses.of[static_cast<unsigned char>(d[nameAt])] == 0 && d[nameAt] != '"' &&
                d[nameAt] != '\'') {
                std::size_t i = 0;
                // The name ends before the start tag's ">" (a markup character).
                while (kClasses.of[static_cast<unsigned char>(d[nameAt + i])] == 0 && lt + 2 + i < size &&
                       d[lt + 2 + i] == d[nameAt + i])
                    ++i;
                plain = kClasses.of[static_cast<unsigned char>(d[nameAt + i])] != 0 && lt + 2 + i < size &&
                        d[lt + 2 + i] == '>';
                if (plain) {
                    at(parent).endTagBegin = static_cast<std::int32_t>(lt);
                    at(parent).endTagEnd = static_cast<std::int32_t>(lt + 2 + i);
                    done = parent;
                    lastChild.pop_back();
                    parent = at(parent).parent;
                }
            }
            if (!plain) {
                // The parent's name, read in place.
                Token nameToken;
                nameToken.next = at(parent).startTagBegin + 1;
                nextToken(nameToken);
                const std::string_view name(d + nameToken.start,
                                            static_cast<std::size_t>(std::max(nameToken.length(), 0)));
                Token t;
                t.next = static_cast<std::int32_t>(lt) + 1;
                int read = 0;
                std::int32_t gt = -1;
                while (nextToken(t)) {
                    if (read == 0) {
                        if (t.quoted || d[t.start] != '/')
                            return fail("Expecting end tag of element %s", parent);
                    } else if (read == 1) {
                        if (t.quoted || !tokenMatches(t, name))
                            return fail("End tag does not correspond to %s", parent);
                    } else if (!t.quoted && d[t.start] == '>') {
                        gt = t.start;
                        break;
                    }
                    ++read;
                }
                if (gt < 0)
                    return fail("End tag not completed for element %s", parent);
                at(parent).endTagBegin = static_cast<std::int32_t>(lt);
                at(parent).endTagEnd = gt;
                done = parent;
                lastChild.pop_back();
                parent = at(parent).parent;
            }
        }
        if (done) {
            std::int32_t& last = lastChild.back();
            if (last)
                at(last).nextSibling = done;
            else
                at(parent).firstChild = done;
            last = done;
            if (parent == 0)
                return true; // the root is complete; what follows is not read
            at(parent).endTagBegin = at(done).endTagEnd + 1;
        }
    }
}

bool CXml::IsWellFormed() const { return !positions_.empty() && positions_[0].firstChild != 0; }

bool CXml::FindElement(const char* name)
{
    if (positions_.empty())
        return false;
    std::int32_t e = current_ ? positions_[static_cast<std::size_t>(current_)].nextSibling
                              : positions_[static_cast<std::size_t>(parent_)].firstChild;
    for (; e; e = positions_[static_cast<std::size_t>(e)].nextSibling)
        if (nameMatches(e, name)) {
            setCursor(parent_, e, 0);
            return true;
        }
    return false;
}

bool CXml::FindChild(const char* name)
{
    if (!current_ && !FindElement(nullptr))
        return false;
    std::int32_t e = child_ ? positions_[static_cast<std::size_t>(child_)].nextSibling
                            : positions_[static_cast<std::size_t>(current_)].firstChild;
    for (; e; e = positions_[static_cast<std::size_t>(e)].nextSibling)
        if (nameMatches(e, name)) {
            setCursor(parent_, current_, e);
            return true;
        }
    return false;
}

bool CXml::EnterElement()
{
    if (!valid_)
        return false;
    setCursor(current_, child_, 0);
    return true;
}

bool CXml::LeaveElement()
{
    if (!parent_)
        return false;
    setCursor(positions_[static_cast<std::size_t>(parent_)].parent, parent_, current_);
    return true;
}

void CXml::insertText(std::int32_t at, const std::string& text)
{
    document_.insert(static_cast<std::size_t>(at), text);
}

void CXml::shiftSubtree(std::int32_t node, std::int32_t delta)
{
    auto move = [&](std::int32_t i) {
        XmlNodePos& p = positions_[static_cast<std::size_t>(i)];
        p.startTagBegin += delta;
        p.startTagEnd += delta;
        p.endTagBegin += delta;
        p.endTagEnd += delta;
    };
    move(node);
    std::int32_t n = positions_[static_cast<std::size_t>(node)].firstChild;
    while (n) {
        move(n);
        if (positions_[static_cast<std::size_t>(n)].firstChild) {
            n = positions_[static_cast<std::size_t>(n)].firstChild;
            continue;
        }
        while (n != node && positions_[static_cast<std::size_t>(n)].nextSibling == 0)
            n = positions_[static_cast<std::size_t>(n)].parent;
        if (n == node)
            break;
        n = positions_[static_cast<std::size_t>(n)].nextSibling;
    }
}

// Moves by `delta` everything that lies behind element `from` in the text:
// the later siblings of it and of each enclosing element (whole), and the
// end tags of the enclosing elements. Nothing in front of the edit moves.
void CXml::shiftFollowing(std::int32_t from, std::int32_t /*at*/, std::int32_t delta)
{
    std::int32_t x = from;
    while (x) {
        for (std::int32_t s = positions_[static_cast<std::size_t>(x)].nextSibling; s;
             s = positions_[static_cast<std::size_t>(s)].nextSibling)
            shiftSubtree(s, delta);
        const std::int32_t a = positions_[static_cast<std::size_t>(x)].parent;
        if (a == 0)
            break;
        positions_[static_cast<std::size_t>(a)].endTagBegin += delta;
        positions_[static_cast<std::size_t>(a)].endTagEnd += delta;
        x = a;
    }
}

bool CXml::AddElement(const char* name, const char* text)
{
    if (!isPlainName(name) || positions_.empty())
        return false;
    const std::string tag(name);
    const bool withText = text && *text;
    const std::string content = withText ? EscapeContent(text) : std::string();
    const std::string body = withText ? "<" + tag + ">" + content + "</" + tag + ">\r\n" : "<" + tag + "/>\r\n";
    const auto nameLength = static_cast<std::int32_t>(tag.size());
    const auto len = static_cast<std::int32_t>(document_.size());
    auto at = [this](std::int32_t i) -> XmlNodePos& { return positions_[static_cast<std::size_t>(i)]; };

    // Places the new element's positions with its text starting at `b`.
    auto place = [&](XmlNodePos& n, std::int32_t b) {
        n.startTagBegin = b;
        if (withText) {
            n.startTagEnd = b + 1 + nameLength;
            n.endTagBegin = n.startTagEnd + 1 + static_cast<std::int32_t>(content.size());
            n.endTagEnd = n.endTagBegin + 2 + nameLength;
        } else {
            n.endTagBegin = b + 1 + nameLength;
            n.startTagEnd = n.endTagBegin + 1;
            n.endTagEnd = n.startTagEnd;
        }
    };

    const std::int32_t parent = parent_;
    if (parent == 0) {
        // A second root is refused; a document without one takes it at its end.
        if (at(0).firstChild)
            return false;
        if (body.size() >= kMaxDocument - document_.size())
            return false;
        const std::int32_t node = newEntry();
        insertText(len, body);
        place(at(node), len);
        at(0).firstChild = node;
        setCursor(0, node, 0);
        return true;
    }

    const bool parentEmpty = at(parent).startTagEnd == at(parent).endTagBegin + 1;
    if (parentEmpty) {
        // <p/> becomes <p> CR LF, the element, </p>.
        const std::string parentName = nameOf(parent);
        const std::string replacement = ">\r\n" + body + "</" + parentName;
        if (replacement.size() >= kMaxDocument - document_.size())
            return false;
        const std::int32_t slash = at(parent).endTagBegin;
        // "<p //>" opened would still read as empty.
        if (document_[static_cast<std::size_t>(slash) - 1] == '/')
            return false;
        document_.replace(static_cast<std::size_t>(slash), 1, replacement);
        const std::int32_t node = newEntry();
        place(at(node), slash + 3);
        at(node).parent = parent;
        at(parent).firstChild = node;
        at(parent).startTagEnd = slash;
        at(parent).endTagBegin = slash + 3 + static_cast<std::int32_t>(body.size());
        at(parent).endTagEnd = at(parent).endTagBegin + 2 + static_cast<std::int32_t>(parentName.size());
        shiftFollowing(parent, slash, static_cast<std::int32_t>(replacement.size()) - 1);
        setCursor(parent, node, 0);
        return true;
    }

    std::int32_t point;
    std::int32_t previous = current_;
    if (previous) {
        point = at(previous).endTagEnd + 1;
    } else {
        point = at(parent).endTagBegin;
        for (std::int32_t c = at(parent).firstChild; c; c = at(c).nextSibling)
            previous = c;
    }
    while (point < len && isSpace(document_[static_cast<std::size_t>(point)]))
        ++point;
    const bool nothingBetween = at(parent).endTagBegin == at(parent).startTagEnd + 1;
    const std::string inserted = nothingBetween ? "\r\n" + body : body;
    if (inserted.size() >= kMaxDocument - document_.size())
        return false;
    const std::int32_t node = newEntry();
    insertText(point, inserted);
    place(at(node), point + (nothingBetween ? 2 : 0));
    at(node).parent = parent;
    if (previous) {
        at(node).nextSibling = at(previous).nextSibling;
        at(previous).nextSibling = node;
    } else {
        at(node).nextSibling = at(parent).firstChild;
        at(parent).firstChild = node;
    }
    shiftFollowing(node, point, static_cast<std::int32_t>(inserted.size()));
    setCursor(parent, node, 0);
    return true;
}

bool CXml::findAttribute(std::int32_t element, const char* name, std::int32_t& begin, std::int32_t& end,
                         bool* broken) const
{
    const XmlNodePos& e = positions_[static_cast<std::size_t>(element)];
    const std::int32_t limit = e.startTagEnd;
    if (broken)
        *broken = false;
    Token t;
    t.next = e.startTagBegin + 1;
    if (!nextToken(t)) // the tag name
        return false;
    while (nextToken(t) && (t.quoted ? t.start - 1 : t.start) < limit) {
        if (t.quoted) {
            // A quote not closed inside the start tag: nothing behind it can
            // be told apart from the quoted text.
            if (t.end + 1 >= limit || t.next != t.end + 2) {
                if (broken)
                    *broken = true;
                return false;
            }
            continue;
        }
        const char c = document_[static_cast<std::size_t>(t.start)];
        if (t.length() == 1 && (c == '/' || c == '>' || c == '?')) {
            // The search ends here. Before the tag's own end ("/" of an
            // empty element, else ">"), what follows could not be found.
            const bool empty = e.startTagEnd == e.endTagBegin + 1;
            if (broken && t.start < (empty ? e.endTagBegin : e.startTagEnd))
                *broken = true;
            return false;
        }
        if (c == '=' || !name || !tokenMatches(t, std::string_view(name)))
            continue;
        // The two tokens behind the name ("=" and the value). Running out of
        // text there means a quote behind the name swallowed the tag's end:
        // the scan goes on from the name and reports it as not closed.
        Token value = t;
        if (!nextToken(value) || !nextToken(value))
            continue;
        // Only a value closed by its quote inside the start tag counts.
        const std::int32_t close = value.end + 1;
        if (value.quoted && close < limit && value.next == close + 1) {
            begin = value.start;
            end = close;
            return true;
        }
    }
    return false;
}

bool CXml::SetAttribute(const char* name, const char* value)
{
    if (!valid_ || !isPlainName(name))
        return false;
    const std::string escaped = EscapeAttribute(value ? value : "");
    const std::int32_t element = current_;
    XmlNodePos& e = positions_[static_cast<std::size_t>(element)];
    std::int32_t begin = 0, end = 0;
    std::int32_t delta;
    bool broken = false;
    const bool found = findAttribute(element, name, begin, end, &broken);
    if (broken)
        return false; // an attribute written there could not be read back
    if (found) {
        const std::size_t grown = escaped.size() > static_cast<std::size_t>(end - begin)
                                      ? escaped.size() - static_cast<std::size_t>(end - begin)
                                      : 0;
        if (grown >= kMaxDocument - document_.size())
            return false;
        document_.replace(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin), escaped);
        delta = static_cast<std::int32_t>(escaped.size()) - (end - begin);
    } else {
        const std::string inserted = " " + std::string(name) + "=\"" + escaped + "\"";
        if (inserted.size() >= kMaxDocument - document_.size())
            return false;
        const bool empty = e.startTagEnd == e.endTagBegin + 1;
        insertText(empty ? e.endTagBegin : e.startTagEnd, inserted);
        delta = static_cast<std::int32_t>(inserted.size());
    }
    if (delta) {
        e.startTagEnd += delta;
        e.endTagBegin += delta;
        e.endTagEnd += delta;
        for (std::int32_t c = e.firstChild; c; c = positions_[static_cast<std::size_t>(c)].nextSibling)
            shiftSubtree(c, delta);
        shiftFollowing(element, 0, delta);
    }
    return true;
}

std::string CXml::GetAttribute(const char* name) const
{
    if (!valid_ || !name)
        return {};
    std::int32_t begin = 0, end = 0;
    if (!findAttribute(current_, name, begin, end))
        return {};
    return Unescape(document_.data() + begin, document_.data() + end);
}

std::string CXml::GetTagName() const { return current_ ? nameOf(current_) : std::string(); }

std::string CXml::GetData(std::int32_t index) const
{
    if (index <= 0 || index >= nextFree_)
        return {};
    const XmlNodePos& e = positions_[static_cast<std::size_t>(index)];
    if (e.startTagEnd == e.endTagBegin + 1 || e.firstChild)
        return {};
    std::size_t from = static_cast<std::size_t>(e.startTagEnd) + 1;
    const auto to = static_cast<std::size_t>(e.endTagBegin);
    std::size_t p = from;
    while (p < to && isSpace(document_[p]))
        ++p;
    static const char kOpen[] = "<![CDATA[";
    if (to - p >= sizeof kOpen - 1 && document_.compare(p, sizeof kOpen - 1, kOpen) == 0) {
        const std::size_t close = document_.find("]]>", p + sizeof kOpen - 1);
        if (close != std::string::npos && close + 3 <= to)
            return document_.substr(p + sizeof kOpen - 1, close - (p + sizeof kOpen - 1));
    }
    return Unescape(document_.data() + from, document_.data() + to);
}

namespace {

// "<", "&" and ">" always; the apostrophe and the double quote in attribute
// values too.
std::string escape(const std::string& text, bool attribute)
{
    std::string out;
    out.reserve(text.size());
    zvk::xml::appendEscaped(out, text, attribute);
    return out;
}

} // namespace

std::string CXml::EscapeContent(const std::string& text) { return escape(text, false); }
std::string CXml::EscapeAttribute(const std::string& text) { return escape(text, true); }

std::string CXml::Unescape(const char* begin, const char* end)
{
    static const struct {
        const char* name;
        std::size_t length;
        char c;
    } kEntities[] = {{"lt;", 3, '<'}, {"amp;", 4, '&'}, {"gt;", 3, '>'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    std::string out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (const char* p = begin; p < end; ++p) {
        if (*p == '&') {
            bool replaced = false;
            for (const auto& e : kEntities) {
                if (static_cast<std::size_t>(end - p - 1) >= e.length && std::memcmp(p + 1, e.name, e.length) == 0) {
                    out += e.c;
                    p += e.length;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        out += *p;
    }
    return out;
}

void CXml::CutRoot(const char* name)
{
    if (!name || !*name || !IsWellFormed())
        return;
    const std::int32_t root = positions_[0].firstChild;
    if (!nameMatches(root, name))
        return;
    std::size_t begin = static_cast<std::size_t>(positions_[static_cast<std::size_t>(root)].startTagBegin);
    std::size_t end = static_cast<std::size_t>(positions_[static_cast<std::size_t>(root)].endTagEnd) + 1;
    while (begin > 0 && isSpace(document_[begin - 1]))
        --begin;
    if (begin == 0) {
        // Nothing in front: the root's line end goes with it.
        if (end < document_.size() && document_[end] == '\r')
            ++end;
        if (end < document_.size() && document_[end] == '\n')
            ++end;
    }
    std::string rest = document_;
    rest.erase(begin, end - begin);
    Parse(std::move(rest));
}
