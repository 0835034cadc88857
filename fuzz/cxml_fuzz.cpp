// The XML document codec on arbitrary bytes: parsing never fails badly, and
// a parsed document edited through CXml (attributes set, elements added)
// parses again to the same element table, with the values read back as set.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

#include "evlink9/cxml.h"

namespace {

// Reports which property failed before ending the run.
#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            std::fprintf(stderr, "cxml_fuzz: %s failed at line %d\n", #ok, __LINE__);                                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// Names the codec accepts for elements and attributes.
std::string name(FuzzedDataProvider& in)
{
    static constexpr char kChars[] = "abcXYZ_09:.-";
    std::string out = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 6));
    for (char& c : out)
        c = kChars[static_cast<unsigned char>(c) % (sizeof kChars - 1)];
    return out.empty() ? "n" : out;
}

// Values: any bytes but NUL (the interface takes C strings).
std::string value(FuzzedDataProvider& in)
{
    std::string out = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (char& c : out)
        if (c == '\0')
            c = ' ';
    return out;
}

// Every element by its place in the text, with its neighbours by theirs:
// tables that differ only in the order of their entries compare equal.
std::vector<std::array<std::int32_t, 7>> byPlace(const CXml& x)
{
    const auto& p = x.Positions();
    auto startOf = [&](std::int32_t i) { return i ? p[static_cast<std::size_t>(i)].startTagBegin : -1; };
    std::vector<std::array<std::int32_t, 7>> out;
    for (std::int32_t i = 1; i < x.Used(); ++i) {
        const XmlNodePos& e = p[static_cast<std::size_t>(i)];
        out.push_back({e.startTagBegin, e.startTagEnd, e.endTagBegin, e.endTagEnd, startOf(e.parent),
                       startOf(e.firstChild), startOf(e.nextSibling)});
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(4096);
    CXml x;
    if (!x.Parse(text)) {
        check(!x.IsWellFormed() && x.GetDocument() == text);
        // A document without a root accepts one.
        check(x.AddElement("r") && x.IsWellFormed());
        return 0;
    }
    for (std::int32_t i = 0; i <= x.Used(); ++i)
        (void)x.GetData(i);
    {
        CXml same;
        check(same.Parse(x.GetDocument()) && byPlace(same) == byPlace(x));
    }
    // Walk down a few levels and set an attribute on the way.
    check(x.FindElement(nullptr));
    const int depth = in.ConsumeIntegralInRange<int>(0, 3);
    for (int d = 0; d < depth && x.FindChild(nullptr); ++d)
        x.EnterElement();
    const std::string attribute = name(in), v = value(in);
    if (x.SetAttribute(attribute.c_str(), v.c_str()))
        check(x.GetAttribute(attribute.c_str()) == v);
    // Add an element as the last child of the element reached, or after it
    // (refused after the root).
    const bool into = in.ConsumeBool();
    if (into)
        x.EnterElement();
    const std::string element = name(in), content = value(in);
    const bool added = x.AddElement(element.c_str(), content.c_str());
    check(added || !into || x.Parent() == 0 || x.GetDocument().find("//>") != std::string::npos);
    check(!added || into || x.Parent() != 0);
    if (added) {
        check(x.GetTagName() == element);
        check(x.GetData(x.Current()) == content);
        const std::string second = value(in);
        check(x.SetAttribute("v", second.c_str()));
        check(x.GetAttribute("v") == second);
    }
    CXml again;
    check(again.Parse(x.GetDocument()));
    check(byPlace(again) == byPlace(x));
    return 0;
}
