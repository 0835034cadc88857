// "TLang.xml": reading and writing the translation cache.
#include "evlink9/translation.h"

#include <cstdlib>

#include "evlink9/cxml.h"
#include "platform/atomicfile.h"
#include "zvkevents/client/attribute_number.h"

namespace {

constexpr const char* kHeader = "<?m_xmlTrans version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";

using evlink::AttributeLong;

// A 64-bit id written as a signed number ("%I64d") and read back.
std::uint64_t toId(const std::string& s) { return static_cast<std::uint64_t>(std::strtoll(s.c_str(), nullptr, 10)); }
// The cast to signed makes ids above the signed range come out negative, and strtoll in toId gives
// the same bits back: 2^64-1 is written as "-1" and read back as 2^64-1.
std::string idText(std::uint64_t id) { return std::to_string(static_cast<long long>(id)); }

} // namespace

int CTranslationCache::Load(const std::string& path)
{
    // The version block is reset before parsing, so a failed load leaves version 0, count 0 and no
    // rids; translations are not cleared, so entries already held stay and are merged with those
    // read.
    version = 0;
    count = 0;
    rids.clear();
    CXml x;
    // 0 when the file cannot be loaded or has no Trans element; 1 otherwise, even with no entries.
    if (!x.Load(path.c_str()) || !x.FindElement("Trans"))
        return 0;
    if (x.FindChild("VersionInfo")) {
        x.EnterElement();
        version = AttributeLong(x.GetAttribute("Version"));
        count = AttributeLong(x.GetAttribute("Count"));
        while (x.FindChild("MaxRIDs")) {
            x.EnterElement();
            rids.push_back(toId(x.GetAttribute("RID")));
            x.LeaveElement();
        }
        x.LeaveElement();
    }
    // Languages after the version block (those in front of it are not read).
    while (x.FindChild("LangInfo")) {
        x.EnterElement();
        TransKey key;
        // One key is reused through the nesting: LangID is set per LangInfo, ProgID per ProgInfo,
        // and ValueRus and Ver per TransElem.
        key.LangID = AttributeLong(x.GetAttribute("LangID"));
        while (x.FindChild("ProgInfo")) {
            x.EnterElement();
            key.ProgID = toId(x.GetAttribute("ProgID"));
            while (x.FindChild("TransElem")) {
                x.EnterElement();
                key.ValueRus = x.GetAttribute("ValueRus");
                key.Ver = AttributeLong(x.GetAttribute("Ver"));
                // A repeated key overwrites the earlier text, so the last such element in the file
                // wins.
                translations[key] = x.GetAttribute("ValueLang");
                x.LeaveElement();
            }
            x.LeaveElement();
        }
        x.LeaveElement();
    }
    return 1;
}

std::string CTranslationCache::Document() const
{
    CXml x;
    x.Parse(kHeader);
    x.AddElement("Trans");
    x.EnterElement();
    x.AddElement("VersionInfo");
    x.SetAttribute("Version", std::to_string(version).c_str());
    x.SetAttribute("Count", std::to_string(count).c_str());
    x.EnterElement();
    for (const std::uint64_t id : rids) {
        x.AddElement("MaxRIDs");
        x.SetAttribute("RID", idText(id).c_str());
    }
    x.LeaveElement();

    // Entries in key order, grouped by language and program. An entry of
    // language 0 and program 0 stands directly under Trans.
    std::int32_t lang = 0;
    std::uint64_t prog = 0;
    bool langOpen = false, progOpen = false;
    for (const auto& [key, text] : translations) {
        if (key.LangID != lang) {
            if (progOpen)
                x.LeaveElement();
            if (langOpen)
                x.LeaveElement();
            progOpen = langOpen = false;
            x.AddElement("LangInfo");
            x.SetAttribute("LangID", std::to_string(key.LangID).c_str());
            x.EnterElement();
            langOpen = true;
        }
        // The language is compared too, so that a new language opens its own ProgInfo even when
        // the program id repeats: (1033, 5) then (1049, 5) gives two ProgInfo elements.
        if (key.ProgID != prog || key.LangID != lang) {
            if (progOpen)
                x.LeaveElement();
            x.AddElement("ProgInfo");
            x.SetAttribute("ProgID", idText(key.ProgID).c_str());
            x.EnterElement();
            progOpen = true;
            prog = key.ProgID;
            lang = key.LangID;
        }
        x.AddElement("TransElem");
        x.SetAttribute("ValueRus", key.ValueRus.c_str());
        x.SetAttribute("Ver", std::to_string(key.Ver).c_str());
        x.SetAttribute("ValueLang", text.c_str());
    }
    return x.GetDocument();
}

int CTranslationCache::Save(const std::string& path) const
{
    // 1 when the whole document was written atomically, 0 otherwise, matching Load's int results.
    return zvk::platform::writeFileAtomically(path, Document()) ? 1 : 0;
}
