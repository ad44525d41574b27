/*
 * Builds XML documents and reads them back, using a pugixml tree with two cursors: `main`, the
 * element whose children are added or searched, and `child`, the last child added or found.
 * Builder calls store names and escaped values as UTF-8, and DocumentText serialises the tree
 * lazily into UTF-16 with a CRLF after each tag. SetDocument parses UTF-16 with pugixml's entity
 * decoding turned off. ChildText and ChildAttribute then decode the references themselves, taking
 * HTML entity names from libxml2's table. AddRootElement must come before the other builder calls,
 * and readers start at the root on their first FindChildElement.
 */
#include "net/wire/xml_document.h"

#include <libxml/HTMLparser.h>

#include <cstring>
#include <pugixml.hpp>

#include "net/wire/text_codec.h"

namespace podrix {
namespace {

using wiretext::AppendUtf16;
using wiretext::AppendUtf8;

// pugixml builds the element tree; its own entity decoding and line-end normalisation are off,
// because text must come back exactly as sent (CR kept) and with the HTML names decoded too.
// Blank text is kept where it is an element's whole text; between elements it is layout.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_ws_pcdata_single;

// Non-ASCII units count as name characters, but surrogates do not, so a name containing a
// character above U+FFFF is rejected.
bool IsNameStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
           (c >= 0x80 && (c < 0xD800 || c > 0xDFFF));
}

bool IsNameChar(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

bool IsXmlName(std::u16string_view name) {
    if (name.empty() || !IsNameStart(name[0])) return false;
    for (char16_t c : name)
        if (!IsNameChar(c)) return false;
    return true;
}

// The escaped UTF-8 form the tree stores: values are kept as they appear in the text, so built
// and parsed documents are read and written the same way.
bool EscapeToUtf8(std::u16string_view value, bool attribute, std::string& out) {
    // This is the UTF-8 counterpart of Escape. For example, `a<b` gives "a&lt;b". The result is
    // false only when AppendUtf8 rejects the non-ASCII rest, and `out` may then hold a partial
    // prefix.
    out.clear();
    out.reserve(value.size() + 8);
    size_t i = 0;
    while (i < value.size()) {
        // Copy the run of plain ASCII in one go; values are numbers and names almost always.
        size_t run = i;
        while (run < value.size()) {
            char16_t c = value[run];
            if (c >= 0x80 || c == u'<' || c == u'&' || c == u'>' ||
                (attribute && (c == u'"' || c == u'\'')))
                break;
            ++run;
        }
        if (run > i) {
            size_t at = out.size();
            out.resize(at + (run - i));
            // Each unit is below 0x80 here, so narrowing it to char keeps its value.
            for (size_t k = i; k < run; ++k) out[at + k - i] = static_cast<char>(value[k]);
            i = run;
            if (i == value.size()) break;
        }
        char16_t c = value[i];
        if (c >= 0x80) {
            // Rare: escape the rest in UTF-16 and convert it in one go.
            std::u16string rest =
                attribute ? EscapeXmlAttribute(value.substr(i)) : EscapeXmlText(value.substr(i));
            // From the first non-ASCII unit on, the rest is escaped in UTF-16 and converted in one
            // call. That is why the loop ends here.
            return AppendUtf8(out, rest);
        }
        switch (c) {
            case u'<':
                out += "&lt;";
                break;
            case u'&':
                out += "&amp;";
                break;
            case u'>':
                out += "&gt;";
                break;
            case u'"':
                out += "&quot;";
                break;
            // This branch is reached only for an apostrophe, and only in attribute mode. The run
            // loop stops on quotes only when `attribute` is set.
            default:
                out += "&apos;";
                break;
        }
        ++i;
    }
    return true;
}

bool ToUtf8Name(std::u16string_view name, std::string& out) {
    out.clear();
    return AppendUtf8(out, name);
}

bool HasElementChild(pugi::xml_node node) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return true;
    return false;
}

pugi::xml_node NextElement(pugi::xml_node node) {
    for (node = node.next_sibling(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element) return node;
    return {};
}

pugi::xml_node FirstElement(pugi::xml_node parent) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return c;
    return {};
}

bool IsBlank(const char* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// Appends UTF-8 from the tree as UTF-16; nearly always ASCII, copied unit by unit.
// Returns whether the text holds a "&", so callers know whether references need decoding.
bool Put(std::u16string& out, const char* s) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    size_t len = std::strlen(s);
    bool special = false;  // non-ASCII or "&"; a plain loop over a known length vectorises
    // A single pass sets `special` when any byte is non-ASCII or an '&'. Plain text returns false
    // without a second scan.
    for (size_t i = 0; i < len; ++i) special |= (u[i] >= 0x80) | (u[i] == '&');
    size_t n = 0;
    if (special) {
        while (n < len && u[n] < 0x80) ++n;
    } else {
        n = len;
    }
    if (out.empty()) {
        // Building from the unsigned char range widens each byte to one char16_t unit.
        out = std::u16string(u, u + n);  // one allocation, no zero fill
    } else {
        size_t at = out.size();
        out.resize(at + n);
        for (size_t i = 0; i < n; ++i) out[at + i] = u[i];
    }
    if (!special) return false;
    if (n < len) AppendUtf16(out, std::string_view(s + n, len - n));
    // True only when an '&' is present, so a non-ASCII text without references skips
    // DecodeXmlReferences.
    return std::memchr(s, '&', len) != nullptr;
}

// A name asked for, as the tree holds it (UTF-8, terminated). Short ASCII names, that is all
// of them in practice, go into `small`; `large` takes the rest. Nullptr for a name that cannot
// be one (a NUL, invalid UTF-16).
const char* TreeName(std::u16string_view name, char (&small)[64], std::string& large) {
    // A name below 64 units leaves room for the terminator. For example, 63 units plus NUL fill
    // the array exactly.
    if (name.size() < sizeof small) {
        size_t i = 0;
        for (; i < name.size(); ++i) {
            char16_t c = name[i];
            // A NUL or non-ASCII unit falls through to the `large` path. There a NUL is found
            // after conversion and gives nullptr.
            if (c == 0 || c >= 0x80) break;
            small[i] = static_cast<char>(c);
        }
        if (i == name.size()) {
            small[i] = '\0';
            return small;
        }
    }
    large.clear();
    if (!AppendUtf8(large, name) || large.find('\0') != std::string::npos) return nullptr;
    return large.c_str();
}

// Raw text of an element's text children as it stands in the document. With element children
// only text that is not blank is kept (the line breaks between child lines are layout).
void AppendRawText(pugi::xml_node node, bool skipBlank, std::u16string& out) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata) {
            // The return value of Put is ignored, so the text stays in its escaped stored form.
            if (!skipBlank || !IsBlank(c.value())) Put(out, c.value());
        } else if (c.type() == pugi::node_cdata) {
            // CDATA is wrapped in its markers again, so the output reads back the same way.
            out += u"<![CDATA[";
            Put(out, c.value());
            out += u"]]>";
        }
    }
}

void WriteStartTag(pugi::xml_node node, std::u16string& out) {
    out += u'<';
    Put(out, node.name());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        out += u' ';
        Put(out, a.name());
        out += u"=\"";
        Put(out, a.value());
        out += u'"';
    }
}

void WriteEndTag(pugi::xml_node node, std::u16string& out) {
    out += u"</";
    Put(out, node.name());
    out += u">\r\n";
}

// Iterative, so that no document can exhaust the stack.
void Serialize(const pugi::xml_document& doc, std::u16string& out) {
    // The walk is pre-order. It goes down through FirstElement, and after a leaf it climbs through
    // parents, writing their end tags, until it finds a next sibling. For example, root r with
    // child a holding "1" and an empty b gives "<r>\r\n<a>1</a>\r\n<b/>\r\n</r>\r\n".
    pugi::xml_node node = FirstElement(doc);
    while (node) {
        // WriteStartTag leaves the '>' off, so the caller can still make the element self-closing.
        WriteStartTag(node, out);
        if (HasElementChild(node)) {
            out += u'>';
            AppendRawText(node, true, out);
            out += u"\r\n";
            node = FirstElement(node);
            continue;
        }
        size_t before = out.size();
        out += u'>';
        AppendRawText(node, false, out);
        // Only the '>' was added, meaning there was no text, so it becomes "/>".
        if (out.size() == before + 1) {
            out.back() = u'/';
            out += u">\r\n";
        } else {
            WriteEndTag(node, out);
        }
        // Close every element this one was the last child of.
        pugi::xml_node next = NextElement(node);
        while (!next) {
            node = node.parent();
            // The climb stops at the document node, which is not an element. `next` then stays
            // null and the outer loop ends.
            if (!node || node.type() != pugi::node_element) break;
            WriteEndTag(node, out);
            next = NextElement(node);
        }
        node = next;
    }
}

// True when an element lies deeper than `limit`. pugixml's own walker is iterative and stops at
// the first such element.
bool TooDeep(pugi::xml_document& doc, int limit) {
    struct Walker : pugi::xml_tree_walker {
        int limit = 0;
        bool tooDeep = false;
        bool for_each(pugi::xml_node& node) override {
            // depth() counts from 0 for the top level.
            if (node.type() == pugi::node_element && depth() >= limit) tooDeep = true;
            return !tooDeep;
        }
    } walker;
    walker.limit = limit;
    doc.traverse(walker);
    return walker.tooDeep;
}

// Counts element children of the document node. Zero means there is no root, and more than one
// means the root has siblings.
int CountTopElements(const pugi::xml_document& doc) {
    int n = 0;
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

bool IsBlank16(std::u16string_view text) {
    for (char16_t c : text)
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n' && c != 0xFEFF) return false;
    return true;
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // For example, 0x1F600 becomes 0xF600, which gives D800 + 0x3D = D83D and DC00 + 0x200 =
        // DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// The code point of the reference body between "&" and ";", or 0 when it names none.
char32_t ReferenceValue(std::u16string_view body) {
    if (body.empty()) return 0;
    if (body[0] == u'#') {
        std::u16string_view digits = body.substr(1);
        unsigned base = 10;
        if (!digits.empty() && (digits[0] == u'x' || digits[0] == u'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (digits.empty()) return 0;
        char32_t value = 0;
        for (char16_t c : digits) {
            unsigned d;
            if (c >= u'0' && c <= u'9')
                d = c - u'0';
            else if (base == 16 && c >= u'a' && c <= u'f')
                d = c - u'a' + 10;
            else if (base == 16 && c >= u'A' && c <= u'F')
                d = c - u'A' + 10;
            else
                return 0;
            value = value * base + d;
            // The check inside the loop keeps `value` bounded, so a long run of digits cannot
            // overflow. A reference to zero also gives 0, so it is treated as no reference.
            if (value > 0x10FFFF) return 0;
        }
        // Numbers in the surrogate range are not characters, so the reference is left undecoded.
        if (value >= 0xD800 && value <= 0xDFFF) return 0;
        return value;
    }
    char name[16];
    // Named references are limited to 15 alphanumeric characters, which leaves room for the
    // terminator.
    if (body.size() >= sizeof name) return 0;
    for (size_t i = 0; i < body.size(); ++i) {
        char16_t c = body[i];
        bool alnum =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!alnum) return 0;
        name[i] = static_cast<char>(c);
    }
    name[body.size()] = '\0';
    // The five XML names are checked first, and any other name is looked up in libxml2's HTML
    // entity table.
    if (std::strcmp(name, "lt") == 0) return u'<';
    if (std::strcmp(name, "gt") == 0) return u'>';
    if (std::strcmp(name, "amp") == 0) return u'&';
    if (std::strcmp(name, "apos") == 0) return u'\'';
    if (std::strcmp(name, "quot") == 0) return u'"';
    const htmlEntityDesc* desc = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name));
    return desc != nullptr ? desc->value : 0;
}

// Longest reference body worth looking at: "#x" and six hex digits, or zero-padded decimals.
constexpr size_t kMaxReferenceLength = 32;

}  // namespace

std::u16string DecodeXmlReferences(std::u16string_view raw) {
    std::u16string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find(u'&', i);
        if (amp == std::u16string_view::npos) {
            out.append(raw.substr(i));
            break;
        }
        out.append(raw.substr(i, amp - i));
        // The body is everything up to the next ';'. Bodies longer than kMaxReferenceLength are
        // not parsed at all.
        size_t semi = raw.find(u';', amp + 1);
        char32_t cp = 0;
        if (semi != std::u16string_view::npos && semi - amp - 1 <= kMaxReferenceLength)
            cp = ReferenceValue(raw.substr(amp + 1, semi - amp - 1));
        if (cp == 0) {
            // A body that names nothing keeps its '&' as text, and scanning resumes just after it.
            // For example, "&foo &lt;" gives "&foo <".
            out += u'&';
            i = amp + 1;
        } else {
            AppendCodePoint(out, cp);
            i = semi + 1;
        }
    }
    return out;
}

namespace {

std::u16string Escape(std::u16string_view text, bool attribute) {
    std::u16string out;
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        size_t run = i;
        while (run < text.size()) {
            char16_t c = text[run];
            // Quotes are escaped only for attributes. Non-ASCII units pass through unchanged,
            // unlike in EscapeToUtf8.
            if (c == u'<' || c == u'&' || c == u'>' || (attribute && (c == u'"' || c == u'\'')))
                break;
            ++run;
        }
        out.append(text.substr(i, run - i));
        if (run == text.size()) break;
        switch (text[run]) {
            case u'<':
                out += u"&lt;";
                break;
            case u'&':
                out += u"&amp;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            default:
                out += u"&apos;";
                break;
        }
        i = run + 1;
    }
    return out;
}

}  // namespace

std::u16string EscapeXmlText(std::u16string_view text) {
    return Escape(text, false);
}

std::u16string EscapeXmlAttribute(std::u16string_view value) {
    return Escape(value, true);
}

struct XmlDocument::Impl {
    pugi::xml_document doc;
    // Null `main` means no current element: none was built yet, or the document was just parsed.
    pugi::xml_node main;
    // Null `child` means the position before the first child of `main`, so the next unnamed search
    // starts at the first element.
    pugi::xml_node child;
    // Holds either the serialisation or the text given to SetDocument. It is rebuilt only after
    // Changed clears textValid.
    mutable std::u16string text;
    mutable bool textValid = true;
    std::string error;
    // This is mutable because the const ChildAttribute passes it to TreeName.
    mutable std::string scratch;  // reused for names and escaped values
    std::string scratch2;
    size_t sizeHint = 0;  // a little over the size of the text, so it is written in one buffer

    void Changed() { textValid = false; }
};

XmlDocument::XmlDocument() : m_impl(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;
// The source gets a fresh Impl, so a moved-from document is still usable and empty.
XmlDocument::XmlDocument(XmlDocument&& other) noexcept : m_impl(std::move(other.m_impl)) {
    other.m_impl = std::make_unique<Impl>();
}
XmlDocument& XmlDocument::operator=(XmlDocument&& other) noexcept {
    std::swap(m_impl, other.m_impl);
    return *this;
}

bool XmlDocument::AddRootElement(std::u16string_view name) {
    Impl& d = *m_impl;
    // Fails if any element already sits at the top level, so a second root is never appended.
    if (CountTopElements(d.doc) > 0 || !IsXmlName(name) || !ToUtf8Name(name, d.scratch))
        return false;
    d.main = d.doc.append_child(d.scratch.c_str());
    d.child = pugi::xml_node();
    // The name is counted twice, once for the start tag and once for the end tag, plus the
    // brackets and the CRLF.
    d.sizeHint += 2 * d.scratch.size() + 8;
    d.Changed();
    return true;
}

bool XmlDocument::AddChildElement(std::u16string_view name, std::u16string_view value) {
    Impl& d = *m_impl;
    if (!d.main || !IsXmlName(name) || !ToUtf8Name(name, d.scratch)) return false;
    if (!value.empty() && !EscapeToUtf8(value, false, d.scratch2)) return false;
    // The element is appended after all existing children of `main`, wherever `child` points.
    pugi::xml_node element = d.main.append_child(d.scratch.c_str());
    // A text node is added only for a non-empty value, so an empty value serialises as a
    // self-closing tag.
    if (!value.empty()) element.append_child(pugi::node_pcdata).set_value(d.scratch2.c_str());
    d.child = element;
    d.sizeHint += 2 * d.scratch.size() + (value.empty() ? 0 : d.scratch2.size()) + 8;
    d.Changed();
    return true;
}

bool XmlDocument::IntoElement() {
    Impl& d = *m_impl;
    if (!d.child) return false;
    // Descends into the last child added or found. The reset means the next search starts from
    // that element's first child.
    d.main = d.child;
    d.child = pugi::xml_node();
    return true;
}

bool XmlDocument::OutOfElement() {
    Impl& d = *m_impl;
    if (!d.main) return false;
    pugi::xml_node parent = d.main.parent();
    // Fails at the root, whose parent is the document node.
    if (!parent || parent.type() != pugi::node_element) return false;
    // The element just left becomes `child`, so FindChildElement carries on with its next sibling.
    d.child = d.main;
    d.main = parent;
    return true;
}

bool XmlDocument::SetAttribute(std::u16string_view name, std::u16string_view value) {
    Impl& d = *m_impl;
    if (!d.main || !IsXmlName(name) || !ToUtf8Name(name, d.scratch)) return false;
    if (!EscapeToUtf8(value, true, d.scratch2)) return false;
    // The attribute goes on `main`, the current element, not on `child`.
    d.main.append_attribute(d.scratch.c_str()).set_value(d.scratch2.c_str());
    d.sizeHint += d.scratch.size() + d.scratch2.size() + 4;
    d.Changed();
    return true;
}

const std::u16string& XmlDocument::DocumentText() const& {
    Impl& d = *m_impl;
    if (!d.textValid) {
        d.text.clear();
        // The text is reserved at sizeHint, so serialising normally fits in one allocation.
        d.text.reserve(d.sizeHint);
        Serialize(d.doc, d.text);
        d.textValid = true;
    }
    return d.text;
}

std::u16string XmlDocument::DocumentText() && {
    DocumentText();
    // The cached string is moved out, so it is marked stale and the next call serialises again.
    m_impl->textValid = false;
    return std::move(m_impl->text);
}

bool XmlDocument::SetDocument(std::u16string_view text) {
    Impl& d = *m_impl;
    d.doc.reset();
    d.main = d.child = pugi::xml_node();
    d.error.clear();
    // Until a builder call changes the tree, DocumentText returns this input exactly as given.
    d.text.assign(text.begin(), text.end());
    d.textValid = true;
    d.sizeHint = text.size();
    if (IsBlank16(text)) {
        d.error = "Empty document";
        return false;
    }
    pugi::xml_parse_result result = d.doc.load_buffer(text.data(), text.size() * sizeof(char16_t),
                                                      kParseOptions, pugi::encoding_utf16);
    // Depth is checked on whatever tree was built, even after a parse error, and the tree is
    // discarded if it is too deep.
    if (TooDeep(d.doc, kMaxDepth)) {
        d.doc.reset();
        d.error = "Elements nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    // Errors are reported in order: a missing root first, then the parser's message with its
    // offset, then a root that has siblings.
    int roots = CountTopElements(d.doc);
    if (roots == 0) {
        d.error = "No root element";
    } else if (!result) {
        d.error = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    } else if (roots > 1) {
        d.error = "Root element has sibling";
    }
    return d.error.empty();
}

bool XmlDocument::FindChildElement(std::u16string_view name) {
    Impl& d = *m_impl;
    if (!d.main) {
        // On a fresh parse, `main` starts at the root element.
        d.main = FirstElement(d.doc);
        d.child = pugi::xml_node();
        if (!d.main) return false;
    }
    pugi::xml_node found;
    if (name.empty()) {
        // An empty name takes the next element of any name.
        found = d.child ? NextElement(d.child) : FirstElement(d.main);
    } else {
        char small[64];
        const char* wanted = TreeName(name, small, d.scratch);
        if (wanted == nullptr) return false;
        // Only elements have names, so pugixml's own sibling search does the scan.
        found = d.child ? d.child.next_sibling(wanted) : d.main.child(wanted);
    }
    if (!found) return false;
    d.child = found;
    return true;
}

bool XmlDocument::HasRootElement() const {
    return static_cast<bool>(FirstElement(m_impl->doc));
}

std::u16string XmlDocument::ChildText() const {
    const Impl& d = *m_impl;
    std::u16string out;
    if (!d.child) return out;
    pugi::xml_node first = d.child.first_child();
    if (first && first.type() == pugi::node_pcdata && !first.next_sibling()) {
        // The usual element: one piece of text.
        return Put(out, first.value()) ? DecodeXmlReferences(out) : out;
    }
    // An element with element children gives empty text.
    if (HasElementChild(d.child)) return out;
    for (pugi::xml_node c = first; c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata) {
            std::u16string raw;
            // Each text piece is decoded separately. CDATA below is added verbatim, without
            // decoding.
            if (Put(raw, c.value())) raw = DecodeXmlReferences(raw);
            if (out.empty())
                out = std::move(raw);
            else
                out += raw;
        } else if (c.type() == pugi::node_cdata) {
            Put(out, c.value());
        }
    }
    return out;
}

std::u16string XmlDocument::ChildName() const {
    const Impl& d = *m_impl;
    // The UTF-8 name from the tree is converted back to UTF-16. A null `child` gives an empty
    // string.
    return d.child ? wiretext::ToUtf16(d.child.name()) : std::u16string();
}

std::u16string XmlDocument::ChildAttribute(std::u16string_view name) const {
    const Impl& d = *m_impl;
    char small[64];
    // Reads from `child`, not `main`. Returns empty when there is no child, the name cannot be
    // encoded, or the attribute is absent.
    const char* wanted = d.child ? TreeName(name, small, d.scratch) : nullptr;
    if (wanted == nullptr) return {};
    pugi::xml_attribute a = d.child.attribute(wanted);
    if (!a) return {};
    std::u16string value;
    return Put(value, a.value()) ? DecodeXmlReferences(value) : value;
}

const std::string& XmlDocument::ParseError() const {
    return m_impl->error;
}

}  // namespace podrix
