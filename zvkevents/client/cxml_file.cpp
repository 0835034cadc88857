// CXml's file side: reading a document from a file and writing it back.
#include <algorithm>

#include "evlink9/cxml.h"
#include "platform/atomicfile.h"
#include "platform/filereplace.h"

namespace pf = zvk::platform;

// Reads at most kMaxDocument bytes and drops every CR before parsing; a null path or a failed read
// parses a null text instead, so IsWellFormed decides the result.
bool CXml::Load(const char* path)
{
    std::string text;
    const pf::ReadResult r = path ? pf::readWholeFile(path, text, kMaxDocument) : pf::ReadResult::Missing;
    if (r == pf::ReadResult::Ok) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        Parse(text);
    } else {
        Parse(static_cast<const char*>(nullptr));
        if (r == pf::ReadResult::TooLarge)
            error_ = "Document too large";
    }
    return IsWellFormed();
}

// A null or empty path fails before any write is attempted.
bool CXml::Save(const char* path) const { return path && *path && pf::writeFileAtomically(path, document_); }
