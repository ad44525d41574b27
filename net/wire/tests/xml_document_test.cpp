/*
 * Tests XmlDocument as both writer and reader. When writing, one root is added, and children are
 * appended at a cursor that IntoElement and OutOfElement move down and up. DocumentText then
 * prints one element per line with CR LF, no indentation, empty elements collapsed and values
 * escaped. When reading, SetDocument parses text and keeps what it could index even when it
 * reports an error, and FindChildElement moves only forward among the current element's children
 * until the document is set again. Depth and size limits are checked too.
 */
#include "net/wire/xml_document.h"

#include <gtest/gtest.h>

#include "net/wire/tests/wire_test_support.h"

namespace podrix {
namespace {

using testing::U;
using testing::U8;

TEST(XmlDocumentWrite, LinesEndInCrLfWithoutIndentationAndEmptyElementsCollapse) {
    XmlDocument doc;
    // Before a root exists the text is empty, not an empty element.
    EXPECT_EQ(doc.DocumentText(), u"");
    ASSERT_TRUE(doc.AddRootElement(u"xml"));
    EXPECT_EQ(doc.DocumentText(), u"<xml/>\r\n");
    ASSERT_TRUE(doc.AddChildElement(u"commond", u"DataUpload"));
    ASSERT_TRUE(doc.AddChildElement(u"DayInfo"));
    EXPECT_EQ(doc.DocumentText(),
              u"<xml>\r\n<commond>DataUpload</commond>\r\n<DayInfo/>\r\n</xml>\r\n");

    // Adding to the empty element splits it open; attributes go to the main element in order.
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.AddChildElement(u"day"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.SetAttribute(u"datetime", u"20240301"));
    ASSERT_TRUE(doc.SetAttribute(u"daypacket", u"7"));
    ASSERT_TRUE(doc.AddChildElement(u"Weight", u"65"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.SetAttribute(u"unit", u"kg"));
    // Three OutOfElement calls climb from Weight back to the root, so HourInfo becomes a sibling
    // of DayInfo.
    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.OutOfElement());
    ASSERT_TRUE(doc.AddChildElement(u"HourInfo"));
    EXPECT_EQ(doc.DocumentText(),
              u"<xml>\r\n<commond>DataUpload</commond>\r\n<DayInfo>\r\n"
              u"<day datetime=\"20240301\" daypacket=\"7\">\r\n<Weight "
              u"unit=\"kg\">65</Weight>\r\n</day>\r\n"
              u"</DayInfo>\r\n<HourInfo/>\r\n</xml>\r\n");
}

TEST(XmlDocumentWrite, RefusesWhatWouldBreakTheDocument) {
    XmlDocument doc;
    EXPECT_FALSE(doc.AddChildElement(u"a")) << "no main element yet";
    EXPECT_FALSE(doc.SetAttribute(u"a", u"1"));
    // Names are checked for the root too.
    EXPECT_FALSE(doc.AddRootElement(u"bad name"));
    ASSERT_TRUE(doc.AddRootElement(u"xml"));
    EXPECT_FALSE(doc.AddRootElement(u"second")) << "one root only";
    // Refused names: empty, starting with a digit, or holding <, a space, & or a double quote.
    for (std::u16string name : {u"", u"1a", u"a<b", u"a b", u"a&b", u"a\"b"})
        EXPECT_FALSE(doc.AddChildElement(name, u"v")) << U8(name);
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_FALSE(doc.AddChildElement(u"x", lone)) << "a lone surrogate has no UTF-8 form";
    EXPECT_FALSE(doc.SetAttribute(u"x", lone));
    EXPECT_FALSE(doc.IntoElement()) << "no current child";
    EXPECT_FALSE(doc.OutOfElement()) << "the root has no parent";
    // None of the refused calls left a trace: the document is still the empty root alone.
    EXPECT_EQ(doc.DocumentText(), u"<xml/>\r\n");
}

TEST(XmlDocumentWrite, EscapesTextAndAttributesAndReadsThemBack) {
    // Element text escapes <, > and &, and attribute values also escape both quote kinds. An &
    // already written as &amp; is escaped again, so the value reads back unchanged. Line breaks
    // and tabs stay literal in both.
    struct Case {
        std::u16string value, text, attribute;
    } cases[] = {
        {u"1<2 & 3>2", u"1&lt;2 &amp; 3&gt;2", u"1&lt;2 &amp; 3&gt;2"},
        {u"say \"hi\" it's", u"say \"hi\" it's", u"say &quot;hi&quot; it&apos;s"},
        {U("用户\u00e9 &amp;"), U("用户\u00e9 &amp;amp;"), U("用户\u00e9 &amp;amp;")},
        {u"line1\r\nline2\t", u"line1\r\nline2\t", u"line1\r\nline2\t"},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        doc.AddRootElement(u"xml");
        doc.AddChildElement(u"v", c.value);
        doc.AddChildElement(u"a");
        doc.IntoElement();
        doc.SetAttribute(u"k", c.value);
        doc.OutOfElement();
        std::u16string expected =
            u"<xml>\r\n<v>" + c.text + u"</v>\r\n<a k=\"" + c.attribute + u"\"/>\r\n</xml>\r\n";
        EXPECT_EQ(doc.DocumentText(), expected) << U8(c.value);
        // Read back with the parser the documents from the server go through.
        XmlDocument reader;
        // The written text must parse back with SetDocument, and ChildText and ChildAttribute undo
        // the escaping.
        ASSERT_TRUE(reader.SetDocument(doc.DocumentText())) << reader.ParseError();
        ASSERT_TRUE(reader.FindChildElement(u"v"));
        EXPECT_EQ(reader.ChildText(), c.value);
        ASSERT_TRUE(reader.FindChildElement(u"a"));
        EXPECT_EQ(reader.ChildAttribute(u"k"), c.value);
    }
}

TEST(XmlDocumentRead, FindsOnlyForwardUntilTheDocumentIsSetAgain) {
    const std::u16string text = u"<xml>\r\n<a>1</a>\r\n<b>2</b>\r\n<a>3</a>\r\n</xml>\r\n";
    XmlDocument doc;
    ASSERT_TRUE(doc.SetDocument(text));
    EXPECT_EQ(doc.DocumentText(), text) << "a parsed document keeps its text as given";
    ASSERT_TRUE(doc.FindChildElement(u"b"));
    EXPECT_EQ(doc.ChildName(), u"b");
    ASSERT_TRUE(doc.FindChildElement(u"a")) << "the a after b";
    EXPECT_EQ(doc.ChildText(), u"3");
    EXPECT_FALSE(doc.FindChildElement(u"b")) << "b precedes the current child";
    EXPECT_EQ(doc.ChildText(), u"3") << "a failed find leaves the cursor";
    ASSERT_TRUE(doc.SetDocument(text));
    // Setting the document again puts the cursor back before the first child, with no current
    // child.
    EXPECT_EQ(doc.ChildText(), u"");
    ASSERT_TRUE(doc.FindChildElement(u"a"));
    EXPECT_EQ(doc.ChildText(), u"1");
    // An empty name steps to the next element, whatever its name.
    std::u16string seen;
    while (doc.FindChildElement(u"")) seen += doc.ChildName() + doc.ChildText();
    // After a at 1, the empty-name loop collects the two remaining children in order and stops
    // when none is left.
    EXPECT_EQ(seen, u"b2a3");
}

TEST(XmlDocumentRead, StepsIntoAndOutOfElements) {
    XmlDocument doc;
    ASSERT_TRUE(doc.SetDocument(u"<r><x>1</x><c><x>2</x><y/></c><x>3</x></r>"));
    ASSERT_TRUE(doc.FindChildElement(u"c"));
    EXPECT_EQ(doc.ChildText(), u"") << "an element with children has no text";
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.FindChildElement(u"x"));
    EXPECT_EQ(doc.ChildText(), u"2");
    ASSERT_TRUE(doc.FindChildElement(u"y"));
    EXPECT_EQ(doc.ChildText(), u"") << "empty-element tag";
    // OutOfElement returns to the parent's level with c as the current child, so the next search
    // continues after c and finds the third x.
    ASSERT_TRUE(doc.OutOfElement());
    EXPECT_EQ(doc.ChildName(), u"c");
    ASSERT_TRUE(doc.FindChildElement(u"x"));
    EXPECT_EQ(doc.ChildText(), u"3");
}

TEST(XmlDocumentRead, DecodesReferencesAndKeepsTheRest) {
    // The five predefined entities and numeric references are decoded: decimal, hex with x or X,
    // and with leading zeros. A code point above U+FFFF becomes a surrogate pair. Some HTML named
    // entities decode too, but case matters, so &NBSP; stays. Malformed references, surrogates,
    // values beyond U+10FFFF and &#0; stay as literal text. CDATA is taken verbatim and comments
    // are dropped.
    struct Case {
        const char* raw;
        std::u16string text;
    } cases[] = {
        {"&lt;&gt;&amp;&apos;&quot;", u"<>&'\""},
        {"&#65;&#x42;&#X43;&#0000068;", u"ABCD"},
        {"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},
        {"a&nbsp;b&eacute;&euro;&hellip;&Omega;", u"a\u00a0b\u00e9\u20ac\u2026\u03a9"},
        {"&foo; & &amp &#; &#x; &#12a; &#xD800; &#1114112; &#0;",
         u"&foo; & &amp &#; &#x; &#12a; &#xD800; &#1114112; &#0;"},
        {"&NBSP; &#x110000;", u"&NBSP; &#x110000;"},
        {"<![CDATA[<a>&amp;]]>x&amp;<![CDATA[]]>", u"<a>&amp;x&"},
        {"  spaced \r\n\t", u"  spaced \r\n\t"},
        {"a<!-- note -->b", u"ab"},
        {"\xe6\xad\xa5&#x6570;", U("步数")},
    };
    for (const Case& c : cases) {
        XmlDocument doc;
        // Each raw value is wrapped in <r><v> and converted from UTF-8 before parsing.
        ASSERT_TRUE(doc.SetDocument(U(std::string("<r><v>") + c.raw + "</v></r>")))
            << c.raw << doc.ParseError();
        ASSERT_TRUE(doc.FindChildElement(u"v")) << c.raw;
        EXPECT_EQ(doc.ChildText(), c.text) << c.raw;
    }
}

TEST(XmlDocumentRead, ForgivingParseKeepsWhatItCouldIndex) {
    struct Case {
        const char16_t* text;
        const char* error;         // expected start of the diagnostic, "" for none
        const char16_t* readable;  // a child of the root that can still be read, or nullptr
    } cases[] = {
        {u"", "Empty document", nullptr},
        {u" \r\n ", "Empty document", nullptr},
        {u"this is not XML", "No root element", nullptr},
        {u"<?xml version=\"1.0\"?>", "No root element", nullptr},
        {u"<r><a>1</a></r><s/>", "Root element has sibling", u"a"},
        {u"<r><a>1</a><b>2</b>", "?", u"b"},              // no end tag for the root
        {u"<r><a>1</a><b>2</c><d>3</d></r>", "?", u"a"},  // mismatched end tag
        {u"<r><a>1</a><b x=\"1>2</b></r>", "?", u"a"},    // unterminated attribute
        {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>\r\n  <a>1</a>\r\n</r>", "", u"a"},
        {u"\uFEFF<r><a>1</a></r>", "", u"a"},
    };
    // Empty, whitespace-only or element-free text leaves no root. A sibling of the root, an
    // unclosed root, a mismatched end tag or an unterminated attribute each report an error but
    // keep the children read before it. A declaration, indentation and a leading BOM are accepted.
    for (const Case& c : cases) {
        XmlDocument doc;
        bool ok = doc.SetDocument(c.text);
        std::string label = U8(c.text);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(ok) << label << ": " << doc.ParseError();
        } else {
            EXPECT_FALSE(ok) << label;
            EXPECT_FALSE(doc.ParseError().empty()) << label;
            // An error of "?" means only that some diagnostic is reported; its wording is not
            // pinned.
            if (std::string(c.error) != "?") {
                EXPECT_EQ(doc.ParseError(), c.error) << label;
            }
        }
        // Without a root every reading call fails, and ChildText is empty.
        if (c.readable == nullptr) {
            EXPECT_FALSE(doc.HasRootElement()) << label;
            EXPECT_FALSE(doc.FindChildElement(u"a")) << label;
            EXPECT_EQ(doc.ChildText(), u"") << label;
            EXPECT_FALSE(doc.IntoElement()) << label;
        } else {
            EXPECT_TRUE(doc.FindChildElement(c.readable)) << label;
            EXPECT_FALSE(doc.ChildText().empty()) << label;
        }
    }
}

TEST(XmlDocumentRead, DeepNestingIsRefusedWholeWithoutRecursion) {
    auto nested = [](int depth) {
        std::u16string text;
        for (int i = 0; i < depth; ++i) text += u"<e>";
        text += u"x";
        for (int i = 0; i < depth; ++i) text += u"</e>";
        return text;
    };
    XmlDocument doc;
    // Exactly kMaxDepth levels are accepted.
    EXPECT_TRUE(doc.SetDocument(nested(XmlDocument::kMaxDepth))) << doc.ParseError();
    EXPECT_TRUE(doc.FindChildElement(u"e"));

    // One level more, or 100000, is refused as a whole: no root is kept, not even the outer
    // levels.
    for (int depth : {XmlDocument::kMaxDepth + 1, 100000}) {
        EXPECT_FALSE(doc.SetDocument(nested(depth)));
        EXPECT_EQ(doc.ParseError(), "Elements nested deeper than 256 levels");
        EXPECT_FALSE(doc.HasRootElement());
        EXPECT_FALSE(doc.FindChildElement(u"e"));
    }
    // Unclosed, too: 100,000 start tags and nothing else.
    std::u16string open;
    for (int i = 0; i < 100000; ++i) open += u"<e>";
    // Even unclosed start tags with no text leave no root behind.
    EXPECT_FALSE(doc.SetDocument(open));
    EXPECT_FALSE(doc.HasRootElement());
}

TEST(XmlDocumentRead, TenMegabyteDocumentsAreReadOrRefusedWhole) {
    // Ten MiB of text in one element parses and comes back at full length, and the element after
    // it is still found.
    std::u16string big(10 * 1024 * 1024, u'a');
    XmlDocument doc;
    ASSERT_TRUE(
        doc.SetDocument(u"<r><Message>" + big + u"</Message><ResultCode>0</ResultCode></r>"));
    ASSERT_TRUE(doc.FindChildElement(u"Message"));
    EXPECT_EQ(doc.ChildText().size(), big.size());
    ASSERT_TRUE(doc.FindChildElement(u"ResultCode"));
    EXPECT_EQ(doc.ChildText(), u"0");

    std::u16string junk(10 * 1024 * 1024, u'<');
    // A failed parse also drops the previous document: its ResultCode can no longer be found.
    EXPECT_FALSE(doc.SetDocument(junk));
    EXPECT_FALSE(doc.FindChildElement(u"ResultCode"));
}

TEST(XmlDocumentWrite, ParsedDocumentCanBeExtendedAndIsWrittenAnew) {
    XmlDocument doc;
    ASSERT_TRUE(doc.SetDocument(u"<r>\n  <a>1 &amp; 2</a>\n  <b/>\n</r>"));
    ASSERT_TRUE(doc.FindChildElement(u"b"));
    ASSERT_TRUE(doc.IntoElement());
    ASSERT_TRUE(doc.AddChildElement(u"c", u"<3>"));
    // A parsed and changed document is written anew rather than returned as given: LF and
    // indentation give way to CR LF without indentation, <b/> opens to hold c, and the new text is
    // escaped.
    EXPECT_EQ(doc.DocumentText(),
              u"<r>\r\n<a>1 &amp; 2</a>\r\n<b>\r\n<c>&lt;3&gt;</c>\r\n</b>\r\n</r>\r\n");
}

}  // namespace
}  // namespace podrix
