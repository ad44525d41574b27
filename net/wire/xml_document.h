// A small XML document with a cursor: every request to the server is built with it and every
// response read with it.
//
// The text form is fixed because the server compares requests byte for byte with what older
// clients sent: no XML declaration, every start tag, end tag and empty-element tag on a line of
// its own ended by CR LF (the last one too), no indentation, `<name/>` for an element with
// neither text nor children. Element text escapes "<", "&" and ">"; attribute values are written
// in double quotes and escape "'" and "\"" as well.
//
// Reading is forgiving: SetDocument indexes every well-formed element it can and records the
// first problem in ParseError() instead of failing; what was indexed stays usable. Text is
// returned with the five predefined entities, decimal and hexadecimal character references,
// the HTML 4 named references (nbsp, eacute, ...) decoded and CDATA taken verbatim; unknown or
// malformed references stay as they stand. Whitespace (CR included) is kept; only blank text
// between child elements, or beside a CDATA section or comment, is taken as layout.
//
// The cursor has a main element and a current child of it (the parent is the main element's
// parent). Building appends below the main element; reading searches among its children, only
// forward from the current child.
//
// Not thread-safe: one document per thread. Names and values are UTF-16.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace podrix {

class XmlDocument {
public:
    // Deeper documents are refused whole: no server document comes near it, and a bound keeps
    // every walk over a hostile document short.
    static constexpr int kMaxDepth = 256;

    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // --- building ---
    // Adds the top-level element and makes it the main element. False when the document
    // already has one or the name is not an XML name.
    bool AddRootElement(std::u16string_view name);
    // Appends an element as the last child of the main element, with `value` as its text (empty:
    // none); it becomes the current child. False without a main element, for a name that is not
    // an XML name, or for a value that is not valid UTF-16 (a lone surrogate).
    bool AddChildElement(std::u16string_view name, std::u16string_view value = {});
    // The current child becomes the main element and there is no current child. False (cursor
    // unchanged) without a current child.
    bool IntoElement();
    // The main element's parent becomes the main element and the old main element its current
    // child. False (cursor unchanged) at the top level.
    bool OutOfElement();
    // Appends an attribute to the main element's start tag, after those already there. False
    // without a main element or for a bad name or value.
    bool SetAttribute(std::u16string_view name, std::u16string_view value);
    // The whole text. A parsed document returns its text as given until something is added.
    const std::u16string& DocumentText() const&;
    // The same, moved out of a document that is about to go away.
    std::u16string DocumentText() &&;

    // --- reading ---
    // Replaces the document with `text`, parses it and clears the cursor. True when the parse
    // found no problem; otherwise ParseError() says what and the elements indexed before the
    // problem can still be read (a document nested deeper than kMaxDepth keeps none).
    bool SetDocument(std::u16string_view text);
    // Without a main element, first makes the first top-level element (any name) the main
    // element. Then searches the main element's children after the current child (all of them
    // when there is none) for the first element named `name` (any element for an empty name);
    // it becomes the current child. False, with the cursor unchanged, when there is none.
    bool FindChildElement(std::u16string_view name);
    // True when the document has a top-level element: text that is not XML at all has none.
    bool HasRootElement() const;
    // Text of the current child, decoded; empty when there is no current child or it has child
    // elements.
    std::u16string ChildText() const;
    // Name of the current child; empty when there is none.
    std::u16string ChildName() const;
    // Decoded value of an attribute of the current child; empty when absent.
    std::u16string ChildAttribute(std::u16string_view name) const;
    // The first problem of the last parse ("Empty document", "No root element", "Root element
    // has sibling", ...); empty when there was none. Diagnostic only.
    const std::string& ParseError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Decodes character and entity references in raw XML text: the five predefined entities,
// &#n; and &#xh; (code points above U+FFFF as a surrogate pair) and the HTML 4 names. A
// reference that is unknown, malformed or names an invalid code point stays as written.
std::u16string DecodeXmlReferences(std::u16string_view raw);

// Escaping as the writer does it: text escapes "<", "&", ">"; attribute values also "'", "\"".
std::u16string EscapeXmlText(std::u16string_view text);
std::u16string EscapeXmlAttribute(std::u16string_view value);

}  // namespace podrix
