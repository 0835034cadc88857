// CXml: the element table, the cursor, edits and escaping, on fixed texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "evlink9/cxml.h"
#include "support/scratch_dir.h"

namespace {

// The names of the elements in table order (entry 0 left out), nested as
// "parent>child".
std::string Shape(const CXml& x)
{
    std::string out;
    const auto& p = x.Positions();
    for (std::int32_t i = 1; i < x.Used(); ++i) {
        const std::string& d = x.GetDocument();
        std::size_t b = static_cast<std::size_t>(p[i].startTagBegin) + 1;
        std::size_t e = b;
        while (e < d.size() && d[e] != '>' && d[e] != '/' && d[e] != ' ')
            ++e;
        if (!out.empty())
            out += ',';
        out += std::to_string(p[i].parent) + ":" + d.substr(b, e - b);
    }
    return out;
}

std::string Where(const XmlNodePos& p)
{
    return std::to_string(p.startTagBegin) + "," + std::to_string(p.startTagEnd) + "," + std::to_string(p.endTagBegin) +
           "," + std::to_string(p.endTagEnd);
}

// Positions and links of every entry.
std::string Table(const CXml& x)
{
    std::string out;
    for (std::int32_t i = 0; i < x.Used(); ++i) {
        const XmlNodePos& p = x.Positions()[static_cast<std::size_t>(i)];
        out += Where(p) + "/" + std::to_string(p.parent) + "," + std::to_string(p.firstChild) + "," +
               std::to_string(p.nextSibling) + ";";
    }
    return out;
}

struct ParseCase {
    const char* name;
    const char* text;
    bool ok;
    const char* shape; // parent:name per element
    const char* error;
};

const ParseCase kParseCases[] = {
    {"nested_empty", "<a><b/></a>", true, "0:a,1:b", ""},
    {"wrong_end_tag", "<a><b></a>", false, "", "End tag does not correspond to b"},
    {"no_element", "just text", false, "", "Element tag not found"},
    {"unclosed_root", "<a>", false, "", "Element tag not found"},
    {"unterminated_start", "<a", false, "", "End of tag not found"},
    {"quoted_tag", "<\"a\">", false, "", "Tag starts with quote"},
    {"abrupt", "<   ", false, "", "Abrupt end within tag"},
    {"bad_comment", "<a><!-- x </a>", false, "", "Invalid node"},
    {"end_not_completed", "<a><b></b", false, "", "End tag not completed for element b"},
    {"end_tag_without_name", "<a></ >", false, "", "End tag does not correspond to a"},
    {"text_after_root_ignored", "<a/> trailing & text <b>", true, "0:a", ""},
    {"second_root_ignored", "<a/><b/>", true, "0:a", ""},
    {"comment_with_gt", "<a><!-- a > b --><b/></a>", true, "0:a,1:b", ""},
    {"cdata_with_lt", "<a><![CDATA[ < ]]><b/></a>", true, "0:a,1:b", ""},
    {"declaration_and_doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a/>", true, "0:a", ""},
    {"siblings_and_depth", "<r><a><b/><c></c></a><d/></r>", true, "0:r,1:a,2:b,2:c,1:d", ""},
    {"non_utf8_and_controls", "<r v=\"\xff\xfe\x01\x02\n\"><x>\xe9t\xe9 &bogus; \x7f</x></r>", true, "0:r,1:x", ""},
    // Start and end tags in the plain form "<name ...>", "</name>" and in
    // every other form the tokens allow read alike.
    {"end_tag_with_space_before_gt", "<a></a >", true, "0:a", ""},
    {"end_tag_with_space_before_name", "<a></ a>", true, "0:a", ""},
    {"end_tag_with_line_break", "<a></a\n>", true, "0:a", ""},
    {"space_before_start_name", "< a></a>", true, "0:", ""},
    {"space_before_end_slash", "<a><b>< /b></a>", true, "0:a,1:b", ""},
    {"quote_inside_name", "<a\"b></a\"b>", true, "0:a\"b", ""},
    {"bracket_ends_a_name_prefix", "<a[b></a>", true, "0:a[b", ""},
    {"bracket_name_whole", "<a[b></a[b>", true, "0:a[b", ""},
    {"end_name_shorter", "<ab></a>", false, "", "End tag does not correspond to ab"},
    {"end_name_longer", "<a></ab>", false, "", "End tag does not correspond to a"},
    {"end_name_with_quote", "<a><b></b\"></a>", false, "", "End tag does not correspond to b"},
    {"end_tag_cut_after_name", "<a></a", false, "", "End tag not completed for element a"},
    {"name_of_a_delimiter", "<=a></=a>", true, "0:=a", ""},
    {"no_name", "<>", false, "", "End of tag not found"},
    {"slash_apart_from_gt", "<a/ >", false, "", "Element tag not found"},
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, TableAndError)
{
    const ParseCase& c = GetParam();
    CXml x;
    EXPECT_EQ(x.Parse(c.text), c.ok);
    EXPECT_EQ(x.IsWellFormed(), c.ok);
    EXPECT_EQ(Shape(x), c.shape);
    EXPECT_EQ(x.GetError(), c.error);
    // The text is kept whatever the outcome.
    EXPECT_EQ(x.GetDocument(), c.text);
    EXPECT_EQ(x.Current(), 0);
}

INSTANTIATE_TEST_SUITE_P(CXml, ParseTable, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CXml, PositionsOfStartAndEndTags)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<a><b/></a>"));
    const auto& p = x.Positions();
    ASSERT_EQ(x.Used(), 3);
    // a: "<" 0, ">" 2, "</" 7, ">" 10; b: "<" 3, "/" 5, ">" 6 (empty).
    EXPECT_EQ(p[1].startTagBegin, 0);
    EXPECT_EQ(p[1].startTagEnd, 2);
    EXPECT_EQ(p[1].endTagBegin, 7);
    EXPECT_EQ(p[1].endTagEnd, 10);
    EXPECT_EQ(p[1].firstChild, 2);
    EXPECT_EQ(p[2].startTagBegin, 3);
    EXPECT_EQ(p[2].endTagBegin, 5);
    EXPECT_EQ(p[2].startTagEnd, 6);
    EXPECT_EQ(p[2].endTagEnd, 6);
    EXPECT_EQ(p[2].parent, 1);
    EXPECT_EQ(p[0].firstChild, 1);
}

// The positions of start and end tags are the same whichever form the tag
// has: plain, with spaces or line breaks inside, empty or with children.
TEST(CXml, PositionsOfEveryFormOfTag)
{
    const struct {
        const char* text;
        const char* table;
    } cases[] = {
        {"<r>\r\n<a x=\"1/\"/>\n< b ></ b >\n<c\n>\n</c\n><d></d></r>\n",
         "0,0,0,0/0,1,0;0,2,46,49/0,2,0;5,15,14,15/1,0,3;17,21,22,27/1,0,4;29,32,34,38/1,0,5;39,41,42,45/1,0,0;"},
        {"<r><a[b></a><e>\n</e></r>", "0,0,0,0/0,1,0;0,2,20,23/0,2,0;3,7,8,11/1,0,3;12,14,16,19/1,0,0;"},
    };
    for (const auto& c : cases) {
        CXml x;
        EXPECT_TRUE(x.Parse(c.text)) << c.text;
        EXPECT_EQ(Table(x), c.table) << c.text;
    }
}

struct AttributeCase {
    const char* text;
    const char* name;
    const char* value;
};

TEST(CXml, AttributesAsTheyAreRead)
{
    const AttributeCase cases[] = {
        {"<a x='1'/>", "x", "1"},
        {"<a x=1/>", "x", ""},              // unquoted: not found
        {"<a x=\"y\" y=\"2\"/>", "y", "2"}, // a quoted value is no name
        {"<a x=\"&lt;&amp;&gt;&apos;&quot;\"/>", "x", "<&>'\""},
        {"<a x=\"&unknown; &#65; &amp\"/>", "x", "&unknown; &#65; &amp"},
        {"<a xy=\"1\" x=\"2\"/>", "x", "2"}, // names match whole
        {"<a x=\"1\"/>", "missing", ""},
        {"<a x=\"line\nbreak\x01\xff\"/>", "x", "line\nbreak\x01\xff"},
    };
    for (const auto& c : cases) {
        CXml x;
        ASSERT_TRUE(x.Parse(c.text)) << c.text;
        ASSERT_TRUE(x.FindElement(nullptr));
        EXPECT_EQ(x.GetAttribute(c.name), c.value) << c.text;
    }
}

TEST(CXml, CursorWalk)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a n='1'/><b/><a n='2'><c/></a></r>"));
    EXPECT_EQ(x.GetTagName(), "");
    EXPECT_FALSE(x.EnterElement()); // nothing current
    EXPECT_FALSE(x.LeaveElement());
    ASSERT_TRUE(x.FindChild("a")); // finds r first
    EXPECT_EQ(x.GetTagName(), "r");
    ASSERT_TRUE(x.EnterElement());
    EXPECT_EQ(x.GetAttribute("n"), "1");
    ASSERT_TRUE(x.FindElement("a"));
    EXPECT_EQ(x.GetAttribute("n"), "2");
    EXPECT_FALSE(x.FindElement("a"));
    ASSERT_TRUE(x.FindChild("c"));
    EXPECT_FALSE(x.FindChild("c"));
    ASSERT_TRUE(x.LeaveElement());
    EXPECT_EQ(x.GetTagName(), "r");
    EXPECT_EQ(x.Parent(), 0);
    EXPECT_FALSE(x.LeaveElement());
}

TEST(CXml, DataOfElements)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a>x &lt;y&gt; &amp; &q;</a><b/><c> <![CDATA[ <raw> ]]> </c><d><e/></d></r>"));
    EXPECT_EQ(x.GetData(2), "x <y> & &q;");
    EXPECT_EQ(x.GetData(3), "");
    EXPECT_EQ(x.GetData(4), " <raw> ");
    EXPECT_EQ(x.GetData(5), "");  // has children
    EXPECT_EQ(x.GetData(99), ""); // no such element
}

TEST(CXml, AddingTwoElementsToAnEmptyParent)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<p/>"));
    ASSERT_TRUE(x.FindElement("p"));
    ASSERT_TRUE(x.EnterElement());
    ASSERT_TRUE(x.AddElement("x"));
    ASSERT_TRUE(x.AddElement("y"));
    EXPECT_EQ(x.GetDocument(), "<p>\r\n<x/>\r\n<y/>\r\n</p>");
    CXml again;
    ASSERT_TRUE(again.Parse(x.GetDocument()));
    EXPECT_EQ(Table(again), Table(x));
}

TEST(CXml, EditsInTheMiddleMoveWhatFollows)
{
    CXml x;
    ASSERT_TRUE(x.Parse("<r><a></a><b><c/></b></r>"));
    ASSERT_TRUE(x.FindChild("a"));
    ASSERT_TRUE(x.EnterElement());             // a is current
    ASSERT_TRUE(x.EnterElement());             // into a
    ASSERT_TRUE(x.AddElement("n", "t<&>\"'")); // into <a></a>: CR LF first
    ASSERT_TRUE(x.SetAttribute("v", "<&>'\""));
    ASSERT_TRUE(x.SetAttribute("v", "short"));
    ASSERT_TRUE(x.LeaveElement());
    ASSERT_TRUE(x.SetAttribute("k", "1")); // on a, in front of its children
    EXPECT_EQ(x.GetDocument(), "<r><a k=\"1\">\r\n<n v=\"short\">t&lt;&amp;&gt;\"'</n>\r\n</a><b><c/></b></r>");
    // The table matches a fresh parse, except that the new element sits at
    // the end of the table.
    CXml again;
    ASSERT_TRUE(again.Parse(x.GetDocument()));
    EXPECT_EQ(x.GetData(x.Used() - 1), "t<&>\"'");
    ASSERT_TRUE(again.FindChild("b"));
    ASSERT_TRUE(x.FindElement("b"));
    EXPECT_EQ(Where(x.Positions()[x.Current()]), Where(again.Positions()[again.Child()]));
    ASSERT_TRUE(x.FindChild("c"));
    ASSERT_TRUE(again.EnterElement() && again.FindChild("c"));
    EXPECT_EQ(Where(x.Positions()[x.Child()]), Where(again.Positions()[again.Child()]));
}

TEST(CXml, AttributeEscapingAndContentEscaping)
{
    EXPECT_EQ(CXml::EscapeAttribute("a<b&c>d'e\"f"), "a&lt;b&amp;c&gt;d&apos;e&quot;f");
    EXPECT_EQ(CXml::EscapeContent("a<b&c>d'e\"f"), "a&lt;b&amp;c&gt;d'e\"f");
    const std::string s = "&lt;&amp;&gt;&apos;&quot;&#65;&unknown;&lt";
    EXPECT_EQ(CXml::Unescape(s.data(), s.data() + s.size()), "<&>'\"&#65;&unknown;&lt");
}

TEST(CXml, DocumentLevelAdd)
{
    CXml x;
    // A document without a root takes one at its end; a second is refused.
    ASSERT_FALSE(x.Parse("<?h?>\r\n"));
    ASSERT_TRUE(x.AddElement("root"));
    EXPECT_FALSE(x.AddElement("other"));
    EXPECT_EQ(x.GetDocument(), "<?h?>\r\n<root/>\r\n");
    // Malformed text stays and accepts a root behind it.
    CXml bad;
    ASSERT_FALSE(bad.Parse("<a><b></a>"));
    ASSERT_TRUE(bad.AddElement("z"));
    EXPECT_TRUE(bad.IsWellFormed());
    // Names that would not read back are refused.
    EXPECT_FALSE(x.AddElement("a b"));
    EXPECT_FALSE(x.AddElement(""));
    EXPECT_FALSE(x.SetAttribute("a=b", "1"));
}

TEST(CXml, AttributeBehindAnOpenQuoteIsRefused)
{
    const AttributeCase cases[] = {
        // The start tag ends at the first ">", inside the quotes: an
        // attribute written behind them could not be found again.
        {"<a v=\">\"></a>", "k", "1"},
        // So is one behind a stray "/".
        {"<a / b/>", "k", "1"},
        // The name is in the tag and a quote behind it runs to the end of
        // the text: the search must not stop at the name and report it
        // missing, or the new attribute lands inside the quoted text.
        {"<a n n \"/>", "n", ""},
        {"<a n \"/>", "n", "1"},
        {"<\x18<\x18\rn\r\rn\r \"/>", "n", ""}, // found by the fuzz target
    };
    for (const auto& c : cases) {
        CXml x;
        ASSERT_TRUE(x.Parse(c.text)) << c.text;
        ASSERT_TRUE(x.FindElement(nullptr));
        EXPECT_FALSE(x.SetAttribute(c.name, c.value)) << c.text;
        EXPECT_EQ(x.GetDocument(), c.text);
        EXPECT_EQ(x.GetAttribute(c.name), "") << c.text;
    }
}

TEST(CXml, FilesOfTwoGibibytesAreRefused)
{
    char path[] = "/tmp/zvk-cxml-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // Sparse: nothing is written, and nothing is read.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
    ::close(fd);
    CXml x;
    EXPECT_FALSE(x.Load(path));
    EXPECT_EQ(x.GetError(), "Document too large");
    EXPECT_TRUE(x.GetDocument().empty());
    ::unlink(path);
}

TEST(CXml, SaveReportsFailureAndLoadDropsCarriageReturns)
{
    const zvk::test::ScratchDir dir{zvk::test::ScratchDir::Options{.prefix = "zvk-cxml-"}};
    const std::string path = dir.file("doc.xml");
    CXml x;
    ASSERT_TRUE(x.Parse("<p/>"));
    ASSERT_TRUE(x.FindElement("p") && x.EnterElement() && x.AddElement("c", "t"));
    ASSERT_TRUE(x.Save(path.c_str()));
    EXPECT_FALSE(x.Save(dir.file("missing/doc.xml").c_str()));
    EXPECT_FALSE(x.Save(nullptr));
    CXml y;
    ASSERT_TRUE(y.Load(path.c_str()));
    EXPECT_EQ(y.GetDocument(), "<p>\n<c>t</c>\n</p>");
    EXPECT_FALSE(y.Load(dir.file("none.xml").c_str()));
}

TEST(CXml, CutRootByPositions)
{
    CXml x;
    const std::string header = "<?m_xmlParser version=\"1.0\" encoding=\"Windows-1251\"?>\n";
    // A parameter naming the root does not move the cut.
    ASSERT_TRUE(
        x.Parse(header + "<ZVKConfig>\n<Message>\n<Parametr Value=\"ZVKConfig\"/>\n</Message>\n</ZVKConfig>\n"));
    x.CutRoot("ZVKConfig");
    EXPECT_EQ(x.GetDocument(), header);
    EXPECT_FALSE(x.IsWellFormed());

    CXml bare;
    ASSERT_TRUE(bare.Parse("<ZVKConfig><a/></ZVKConfig>\r\nrest"));
    bare.CutRoot("ZVKConfig");
    EXPECT_EQ(bare.GetDocument(), "rest");

    CXml other;
    ASSERT_TRUE(other.Parse("<Trans/>"));
    other.CutRoot("ZVKConfig"); // another root: nothing changes
    EXPECT_EQ(other.GetDocument(), "<Trans/>");
}

TEST(CXml, CopyKeepsTableAndCursorButNotError)
{
    CXml x;
    ASSERT_FALSE(x.Parse("<a>"));
    ASSERT_FALSE(x.GetError().empty());
    ASSERT_TRUE(x.Parse("<a><b/></a>"));
    ASSERT_TRUE(x.FindChild("b"));
    CXml y(x);
    EXPECT_EQ(y.GetDocument(), x.GetDocument());
    EXPECT_EQ(y.Child(), x.Child());
    CXml z;
    z = x;
    EXPECT_TRUE(z.EnterElement());
    EXPECT_EQ(z.GetTagName(), "b");
}

TEST(CXml, NestingAMillionDeepDoesNotExhaustTheStack)
{
    const int depth = 1000000;
    std::string text;
    text.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    CXml x;
    ASSERT_TRUE(x.Parse(text));
    EXPECT_EQ(x.Used(), depth + 1);
    // An edit at the bottom moves every enclosing end tag.
    for (int i = 0; i < depth - 1; ++i)
        ASSERT_TRUE(x.FindChild(nullptr) && x.EnterElement());
    ASSERT_TRUE(x.EnterElement()); // into the deepest
    ASSERT_TRUE(x.AddElement("leaf"));
    CXml again;
    ASSERT_TRUE(again.Parse(x.GetDocument()));
    EXPECT_EQ(again.Positions()[1].endTagEnd, x.Positions()[1].endTagEnd);
    // Unclosed, it fails cleanly.
    text.resize(depth * 3);
    EXPECT_FALSE(x.Parse(text));
}

TEST(CXml, BuildingIsLinear)
{
    // 100 000 elements in one parent: quadratic moving would take minutes.
    CXml x;
    x.Parse("<?h?>\r\n");
    ASSERT_TRUE(x.AddElement("r"));
    ASSERT_TRUE(x.EnterElement());
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(x.AddElement("e"));
        ASSERT_TRUE(x.SetAttribute("v", "value"));
    }
    CXml again;
    ASSERT_TRUE(again.Parse(x.GetDocument()));
    EXPECT_EQ(again.Used(), x.Used());
}

} // namespace
