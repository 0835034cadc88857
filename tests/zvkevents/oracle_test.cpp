// Files the client writes, read by an independent parser (expat): with
// ordinary values they parse and give back the same values.
#include <gtest/gtest.h>

#include <expat.h>

#include <map>
#include <string>
#include <vector>

#include "evlink9/translation.h"
#include "file_support.h"
#include "zvkevents/client/eventbuffer.h"

namespace {

// One start tag as expat reported it. depth counts the enclosing elements, so the root is at 0.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    int depth;
};

// Every element with its attributes, in document order; false when expat
// rejects the text.
bool ReadWithExpat(const std::string& text, std::vector<Element>& out, std::string& error)
{
    // Both callbacks share this state through expat's user data pointer. The start handler records
    // the current depth and then raises it, and the end handler lowers it again.
    struct State {
        std::vector<Element>* out;
        int depth = 0;
    } state{&out};
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &state);
    // The lambdas capture nothing, so they convert to the plain function pointers that expat's
    // handler slots take.
    XML_SetElementHandler(
        p,
        [](void* data, const XML_Char* name, const XML_Char** attrs) {
            auto* s = static_cast<State*>(data);
            Element e{name, {}, s->depth++};
            // expat passes attributes as a null-terminated array of name and value pairs, so the
            // index steps by two.
            for (int i = 0; attrs[i]; i += 2)
                e.attributes[attrs[i]] = attrs[i + 1];
            s->out->push_back(std::move(e));
        },
        [](void* data, const XML_Char*) { --static_cast<State*>(data)->depth; });
    // The final flag of 1 hands over the whole text in one call, so a truncated document is
    // reported as an error instead of waiting for more input.
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok)
        error = XML_ErrorString(XML_GetErrorCode(p));
    // The parser is freed on both the success and the failure path, after the error text has been
    // copied out.
    XML_ParserFree(p);
    return ok;
}

TEST(Oracle, BufferFileReadsTheSame)
{
    evtest::ScratchDir dir;
    const std::string path = dir.file("BufferMesage.xml");
    evlink::CEventBuffer buffer(path);
    Message m;
    m.Code = -1004;
    m.Params.push_back("x_Mod");
    // This parameter mixes a double quote, an apostrophe, angle brackets, an ampersand and
    // Cyrillic text. The writer must escape them so that expat returns the same bytes.
    m.Params.push_back("quotes \" and ' and <tags> & ампер");
    m.User = "Иванов";
    m.Host = "host-1";
    m.Time = 1700000000;
    m.Line = 42;
    m.File = "C:\\src\\main.cpp";
    m.Language = 1033;
    m.Data.Assign(2, "\x10\x20", false);
    ASSERT_TRUE(buffer.Add(m));
    // The file has to stay well formed after the second Add, not just after the first.
    ASSERT_TRUE(buffer.Add(m)); // the second goes through a read of the first

    std::vector<Element> elements;
    std::string error;
    ASSERT_TRUE(ReadWithExpat(evtest::ScratchDir::readFile(path), elements, error)) << error;
    // Seven elements: the root, then for each of the two messages one Message element followed by
    // one element per parameter (1 + 2 × 3).
    ASSERT_EQ(elements.size(), 7u);
    EXPECT_EQ(elements[0].name, "ZVKConfig");
    // The messages sit at indexes 1 and 4, each directly under the root, with its two parameter
    // elements at k + 1 and k + 2.
    for (int k : {1, 4}) {
        const Element& e = elements[static_cast<std::size_t>(k)];
        EXPECT_EQ(e.name, "Message");
        EXPECT_EQ(e.depth, 1);
        EXPECT_EQ(e.attributes.at("User"), m.User);
        EXPECT_EQ(e.attributes.at("Host"), m.Host);
        EXPECT_EQ(e.attributes.at("Pattern"), "-1004");
        EXPECT_EQ(e.attributes.at("UserTime"), "1700000000");
        EXPECT_EQ(e.attributes.at("NumLine"), "42");
        EXPECT_EQ(e.attributes.at("NameFile"), m.File);
        EXPECT_EQ(e.attributes.at("CodePage"), "1033");
        // The two-byte blob is written as text: its length, then each byte in hex.
        EXPECT_EQ(e.attributes.at("Data"), "{BLOB Length 2 : 0x10, 0x20}");
        EXPECT_EQ(elements[static_cast<std::size_t>(k) + 1].attributes.at("Value"), m.Params[0]);
        EXPECT_EQ(elements[static_cast<std::size_t>(k) + 2].attributes.at("Value"), m.Params[1]);
    }
}

TEST(Oracle, TranslationFileReadsTheSame)
{
    CTranslationCache cache;
    cache.version = 2;
    cache.count = 1;
    cache.rids = {77};
    // Key fields are ProgID 5, LangID 1033, the Russian text and Ver 2. Both strings carry
    // characters that must be escaped inside an attribute.
    cache.translations[{5, 1033, "Сохранить \"всё\" & <выйти>", 2}] = "Save 'all' & <exit>";
    std::vector<Element> elements;
    std::string error;
    ASSERT_TRUE(ReadWithExpat(cache.Document(), elements, error)) << error;
    // Trans, VersionInfo, MaxRIDs, LangInfo, ProgInfo and TransElem, so the translation element is
    // three levels below the root.
    ASSERT_EQ(elements.size(), 6u);
    EXPECT_EQ(elements[1].attributes.at("Version"), "2");
    EXPECT_EQ(elements[2].attributes.at("RID"), "77");
    EXPECT_EQ(elements[3].attributes.at("LangID"), "1033");
    EXPECT_EQ(elements[4].attributes.at("ProgID"), "5");
    EXPECT_EQ(elements[5].name, "TransElem");
    EXPECT_EQ(elements[5].depth, 3);
    EXPECT_EQ(elements[5].attributes.at("ValueRus"), "Сохранить \"всё\" & <выйти>");
    EXPECT_EQ(elements[5].attributes.at("ValueLang"), "Save 'all' & <exit>");
}

} // namespace
