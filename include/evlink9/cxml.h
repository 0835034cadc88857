// CXml: a small XML document kept as one text with a table of element
// positions beside it. Parsing reads elements only (names, attributes,
// nesting); comments, processing instructions, declarations, CDATA sections
// and character data are passed over. Edits are made in the text itself and
// move only the positions that lie behind the edit.
//
// The codec scans bytes: any byte other than the markup characters is
// content, so UTF-8 and single-byte code-page text pass alike, and values
// may hold line breaks, control bytes and unknown entities.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evlink9/evlink9.h"

// The positions of one element (32 bytes, all 32-bit words).
struct XmlNodePos {
    std::int32_t startTagBegin = 0; // index of the start tag's "<"
    std::int32_t startTagEnd = 0;   // index of the start tag's ">"
    std::int32_t endTagBegin = 0;   // "<" of the end tag; the "/" of <a/>
    std::int32_t endTagEnd = 0;     // ">" of the end tag; = startTagEnd for <a/>
    std::int32_t spare = 0;
    std::int32_t parent = 0;
    std::int32_t firstChild = 0;
    std::int32_t nextSibling = 0;
};
static_assert(sizeof(XmlNodePos) == 32, "XmlNodePos is eight 32-bit words");

class EVLINK9_API CXml {
public:
    // Texts of 2 GiB or more cannot be addressed by the 32-bit positions.
    static constexpr std::size_t kMaxDocument = 0x7FFFFFFFu;

    CXml();
    CXml(const CXml& other);
    CXml& operator=(const CXml& other);
    virtual ~CXml();

    // Replaces the document with `text` (null: empty) and parses its first
    // element. Never throws; false with the error text set when malformed.
    bool Parse(const char* text);
    bool Parse(const std::string& text);
    // The same, taking the text over (its spare capacity stays for edits).
    bool Parse(std::string&& text);
    bool IsWellFormed() const;

    bool FindElement(const char* name);
    bool FindChild(const char* name);
    bool EnterElement();
    bool LeaveElement();
    // Adds `name` after the current element (or as the parent's last child
    // when there is none) with `text` as its content, and makes it current.
    bool AddElement(const char* name, const char* text = nullptr);
    // False when not valid, or when the start tag holds a quote that is not
    // closed inside it or a stray "/", "?" or ">" (an attribute written
    // behind them could not be read back).
    bool SetAttribute(const char* name, const char* value);
    std::string GetAttribute(const char* name) const;
    std::string GetTagName() const;
    std::string GetData(std::int32_t index) const;
    const std::string& GetDocument() const { return document_; }
    const std::string& GetError() const { return error_; }

    // Reads the file, drops every CR and parses it; IsWellFormed().
    bool Load(const char* path);
    // Writes the document in place of the file (a temporary file in the same
    // folder renamed over it; a new file is private to its owner, a
    // rewritten one keeps its permissions). False when it could not.
    bool Save(const char* path) const;
    // Removes the root element `name` with the white space in front of it,
    // leaving what comes before and after it (a declaration line and the
    // final line end), and parses what is left.
    void CutRoot(const char* name);

    // The element table and cursor, for tests and tools.
    const std::vector<XmlNodePos>& Positions() const { return positions_; }
    std::int32_t Used() const { return nextFree_; }
    std::int32_t Parent() const { return parent_; }
    std::int32_t Current() const { return current_; }
    std::int32_t Child() const { return child_; }

    static std::string EscapeContent(const std::string& text);
    static std::string EscapeAttribute(const std::string& text);
    static std::string Unescape(const char* begin, const char* end);

private:
    struct Token;
    bool nextToken(Token& t) const;
    bool tokenMatches(const Token& t, std::string_view name) const;
    std::int32_t skipSpecial(std::int32_t at, int& kind) const;
    bool parseAll();
    bool fail(const char* format, std::int32_t element);
    std::string nameOf(std::int32_t element) const;
    bool nameMatches(std::int32_t element, const char* name) const;
    std::int32_t newEntry();
    void resetCursor();
    void setCursor(std::int32_t parent, std::int32_t current, std::int32_t child);
    bool findAttribute(std::int32_t element, const char* name, std::int32_t& begin, std::int32_t& end,
                       bool* broken = nullptr) const;
    void insertText(std::int32_t at, const std::string& text);
    void shiftFollowing(std::int32_t from, std::int32_t at, std::int32_t delta);
    void shiftSubtree(std::int32_t node, std::int32_t delta);

    std::string document_;
    std::string error_;
    std::vector<XmlNodePos> positions_;
    std::int32_t parent_ = 0;
    std::int32_t current_ = 0;
    std::int32_t child_ = 0;
    std::int32_t nextFree_ = 1;
    std::int32_t valid_ = 0;
};
