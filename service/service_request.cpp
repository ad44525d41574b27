/*
 * Turns what a client sends into checked values. ReadWrapperText takes the key serial, the client
 * version and the Base64 ciphertext from the outer XML. OpenWrapper decodes, decrypts, converts
 * from the code page and parses the plaintext into a RequestDocument. Its ReadUpload then walks
 * DayInfo and HourInfo into day and hour records. RequestDocument owns one pugixml document behind
 * a pointer, so the header only needs to declare the type, and its lookups read only direct
 * children of the root. Each step stops at the first problem and fills the caller's RequestError.
 */
#include "service/service_request.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <pugixml.hpp>

#include "foundation/codepage.h"
#include "net/wire/cipher.h"
#include "service/service_time.h"

namespace podrix::service {

namespace {

RequestError Error(int code, std::string text) {
    return RequestError{code, std::move(text)};
}

// Parse options: entities decoded, no processing of DOCTYPE, whitespace kept in text.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

bool ParseXml(pugi::xml_document& doc, const std::string& utf8, std::string* why) {
    // The encoding is forced to UTF-8 rather than detected, so a document that declares another
    // encoding is still read as UTF-8.
    pugi::xml_parse_result r =
        doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
    if (!r) {
        *why = std::string(r.description()) + " at offset " + std::to_string(r.offset);
        return false;
    }
    return true;
}

// The text of an element that must hold text only.
std::optional<std::string> LeafText(pugi::xml_node node) {
    if (!node) return std::nullopt;
    // An element whose first child is an element is refused; an element with no children reads as
    // "" through child_value, not as nullopt.
    if (node.first_child().type() == pugi::node_element) return std::nullopt;
    return std::string(node.child_value());
}

bool ReadIntChild(pugi::xml_node parent, const char* name, int* out, RequestError* error,
                  const std::string& where) {
    auto text = LeafText(parent.child(name));
    auto value = text ? ParseInt(*text) : std::nullopt;
    // Negative, non-numeric and missing values all fail; the message tells them apart by whether
    // any text was found, as in "day <date>: Weight is missing".
    if (!value || *value < 0) {
        *error =
            Error(kBadElement, where + ": " + name +
                                   (text ? " is not a whole number of 0 or more" : " is missing"));
        return false;
    }
    *out = *value;
    return true;
}

bool ReadDoubleChild(pugi::xml_node parent, const char* name, double* out, RequestError* error,
                     const std::string& where) {
    auto text = LeafText(parent.child(name));
    auto value = text ? ParseDouble(*text) : std::nullopt;
    // The rule is the same as in ReadIntChild but for decimals: "-0.5" fails, while "1e3" passes
    // as 1000.
    if (!value || *value < 0) {
        *error = Error(kBadElement, where + ": " + name +
                                        (text ? " is not a number of 0 or more" : " is missing"));
        return false;
    }
    *out = *value;
    return true;
}

// "hour0" ... "hour25" to its slot; -1 otherwise.
int HourSlot(const char* name) {
    // "hour7" gives 7 and "hour25" gives 25; "hour07", "hour26", "hour" and "hour123" each give
    // -1.
    if (std::strncmp(name, "hour", 4) != 0) return -1;
    const char* digits = name + 4;
    std::size_t n = std::strlen(digits);
    if (n == 0 || n > 2 || std::strspn(digits, "0123456789") != n) return -1;
    // Refusing a leading zero gives each slot exactly one spelling.
    if (n == 2 && digits[0] == '0') return -1;
    int slot = std::atoi(digits);
    return slot <= 25 ? slot : -1;
}

}  // namespace

// A new RequestDocument holds an empty document, so Text and Has find nothing until Parse
// succeeds.
RequestDocument::RequestDocument() : m_doc(std::make_unique<pugi::xml_document>()) {}
// These are defaulted here, where pugi::xml_document is complete, because unique_ptr needs the
// full type to delete it.
RequestDocument::~RequestDocument() = default;
RequestDocument::RequestDocument(RequestDocument&&) noexcept = default;
RequestDocument& RequestDocument::operator=(RequestDocument&&) noexcept = default;

// The checks run in order: well-formedness first (kNotADocument with the parser's reason), then
// the root name, which must be exactly "xml".
bool RequestDocument::Parse(const std::string& utf8, RequestError* error) {
    std::string why;
    if (!ParseXml(*m_doc, utf8, &why)) {
        *error = Error(kNotADocument, "request is not an XML document: " + why);
        return false;
    }
    // document_element is the first element child, so a declaration or comments before it do not
    // matter.
    pugi::xml_node root = m_doc->document_element();
    if (!root || std::strcmp(root.name(), "xml") != 0) {
        *error = Error(kNotADocument, "request root element is not \"xml\"");
        return false;
    }
    return true;
}

std::optional<std::string> RequestDocument::Text(const char* name) const {
    // Only the first child with this name is read; later copies of a repeated element are ignored.
    return LeafText(m_doc->document_element().child(name));
}

bool RequestDocument::Has(const char* name) const {
    // This is true even for an element that holds child elements, which Text would refuse.
    return static_cast<bool>(m_doc->document_element().child(name));
}

std::optional<std::string> RequestDocument::TextIn(const char* parent, const char* name) const {
    // A missing parent gives a null node whose child is null too, so this returns nullopt without
    // a separate check.
    return LeafText(m_doc->document_element().child(parent).child(name));
}

bool RequestDocument::ReadUpload(std::vector<DayRecord>* days, std::vector<HourRecord>* hours,
                                 RequestError* error) const {
    pugi::xml_node root = m_doc->document_element();
    pugi::xml_node dayInfo = root.child("DayInfo");
    pugi::xml_node hourInfo = root.child("HourInfo");
    // Both containers are required even when the upload has no records; when both are missing,
    // DayInfo is the one reported.
    if (!dayInfo || !hourInfo) {
        *error = Error(kBadElement, dayInfo ? "HourInfo is missing" : "DayInfo is missing");
        return false;
    }
    // Records are appended as they pass, so after a false result the vectors hold whatever was
    // read before the bad element.
    for (pugi::xml_node node = dayInfo.first_child(); node; node = node.next_sibling()) {
        // Whitespace and other non-element nodes between days are skipped; only element names are
        // checked.
        if (node.type() != pugi::node_element) continue;
        if (std::strcmp(node.name(), "day") != 0) {
            *error = Error(kBadElement,
                           std::string("DayInfo holds an unexpected element ") + node.name());
            return false;
        }
        DayRecord d;
        // A missing datetime reads as an empty string and goes through the same date check.
        d.date = node.attribute("datetime").value();
        std::string where = "day " + d.date;
        if (!IsValidDate8(d.date)) {
            *error = Error(kBadElement, "day datetime \"" + d.date + "\" is not a date YYYYMMDD");
            return false;
        }
        // ParseInt accepts a leading "-", so negative packets are refused here; a missing
        // attribute gives "" and therefore nullopt.
        auto packet = ParseInt(node.attribute("daypacket").value());
        if (!packet || *packet < 0) {
            *error = Error(kBadElement,
                           where + ": daypacket is missing or not a whole number of 0 or more");
            return false;
        }
        d.daypacket = *packet;
        // Short-circuiting stops at the first bad child, whose message stays in error; all nine
        // children are required.
        if (!ReadIntChild(node, "Weight", &d.weight, error, where) ||
            !ReadIntChild(node, "StepWidth", &d.stride, error, where) ||
            !ReadIntChild(node, "GoalStepNum", &d.goal, error, where) ||
            !ReadIntChild(node, "StepNumber", &d.steps, error, where) ||
            !ReadIntChild(node, "WalkDistance", &d.distance, error, where) ||
            !ReadIntChild(node, "WalkTime", &d.walkTime, error, where) ||
            !ReadDoubleChild(node, "CalorieConsumed", &d.calories, error, where) ||
            !ReadDoubleChild(node, "FatConsumed", &d.fat, error, where) ||
            !ReadDoubleChild(node, "ExerciseAmount", &d.exercise, error, where)) {
            return false;
        }
        days->push_back(std::move(d));
    }
    for (pugi::xml_node group = hourInfo.first_child(); group; group = group.next_sibling()) {
        if (group.type() != pugi::node_element) continue;
        if (std::strcmp(group.name(), "hours") != 0) {
            *error = Error(kBadElement,
                           std::string("HourInfo holds an unexpected element ") + group.name());
            return false;
        }
        std::string date = group.attribute("datetime").value();
        if (!IsValidDate8(date)) {
            *error = Error(kBadElement, "hours datetime \"" + date + "\" is not a date YYYYMMDD");
            return false;
        }
        // A device's hours are sent under the day they belong to, never on their own.
        if (std::none_of(days->begin(), days->end(),
                         [&](const DayRecord& d) { return d.date == date; })) {
            *error = Error(kBadElement, "hours " + date + " belong to no day of the upload");
            return false;
        }
        // Computed once per group, for slots 24 and 25.
        const std::string next = NextDate8(date);
        for (pugi::xml_node h = group.first_child(); h; h = h.next_sibling()) {
            if (h.type() != pugi::node_element) continue;
            int slot = HourSlot(h.name());
            if (slot < 0) {
                *error = Error(kBadElement,
                               "hours " + date + " holds an unexpected element " + h.name());
                return false;
            }
            HourRecord r;
            // For a group dated D, hour7 gives D followed by "07", and hour25 gives NextDate8(D)
            // followed by "01"; hours below 10 get a leading zero.
            const int hour = slot < 24 ? slot : slot - 24;
            r.hourKey = (slot < 24 ? date : next) + static_cast<char>('0' + hour / 10) +
                        static_cast<char>('0' + hour % 10);
            std::string where = std::string("hours ") + date + " " + h.name();
            auto packet = ParseInt(h.attribute("hourpacket").value());
            if (!packet || *packet < 0) {
                *error =
                    Error(kBadElement,
                          where + ": hourpacket is missing or not a whole number of 0 or more");
                return false;
            }
            r.hourpacket = *packet;
            // An element holding elements has no text, becomes "", and then fails as not four
            // numbers.
            auto text = LeafText(h);
            std::string values = text ? *text : std::string();
            std::size_t start = 0;
            // There must be exactly four comma-separated fields: the first three must end at a
            // comma and the fourth must meet none. So "1,2,3" and "1,2,3,4,5" both fail, while
            // "10,0,3,7" fills values 10, 0, 3 and 7.
            for (int i = 0; i < 4; ++i) {
                std::size_t comma = values.find(',', start);
                bool last = i == 3;
                if (last != (comma == std::string::npos)) {
                    *error = Error(kBadElement, where + ": \"" + values + "\" is not four numbers");
                    return false;
                }
                // An empty field such as the middle of "1,,2,3" reaches ParseInt as "" and fails.
                auto v = ParseInt(values.substr(start, last ? std::string::npos : comma - start));
                if (!v || *v < 0) {
                    *error = Error(kBadElement, where + ": \"" + values + "\" is not four numbers");
                    return false;
                }
                r.values[i] = *v;
                // On the last pass comma is npos and start wraps to 0, but the loop ends before
                // start is used again.
                start = comma + 1;
            }
            hours->push_back(std::move(r));
        }
    }
    return true;
}

// The checks run in order: parse; refuse a plain request; require deviceserial and ciphertext;
// accept encryption only when it is absent or exactly "YES"; then require the serial to have
// kKeySerialLength characters in the code page.
std::optional<Wrapper> ReadWrapperText(const std::string& in0, RequestError* error) {
    pugi::xml_document doc;
    std::string why;
    if (!ParseXml(doc, in0, &why)) {
        *error = Error(kNotDecryptable, "request wrapper is not an XML document: " + why);
        return std::nullopt;
    }
    pugi::xml_node root = doc.document_element();
    // A root with commond but no ciphertext is a plain request; a root holding both goes on as a
    // wrapper.
    if (root.child("commond") && !root.child("ciphertext")) {
        *error = Error(kNotDecryptable, "request is not encrypted");
        return std::nullopt;
    }
    auto encryption = LeafText(root.child("encryption"));
    auto serial = LeafText(root.child("deviceserial"));
    auto cipher = LeafText(root.child("ciphertext"));
    if (!serial || !cipher) {
        *error = Error(kNotDecryptable,
                       serial ? "wrapper has no ciphertext" : "wrapper has no deviceserial");
        return std::nullopt;
    }
    if (encryption && *encryption != "YES") {
        *error = Error(kNotDecryptable, "wrapper encryption is \"" + *encryption + "\", not YES");
        return std::nullopt;
    }
    // The length is measured after conversion, so it counts code-page characters rather than UTF-8
    // bytes; a failed conversion gets the same error.
    auto keySerial = Utf8ToCodePage(*serial);
    if (!keySerial || keySerial->size() != kKeySerialLength) {
        *error =
            Error(kNotDecryptable, "wrapper deviceserial \"" + *serial + "\" is not 24 characters");
        return std::nullopt;
    }
    Wrapper w;
    w.keySerial = *keySerial;
    // clientversion is optional; it becomes an empty string when it is absent or holds elements.
    w.clientVersion = LeafText(root.child("clientversion")).value_or("");
    w.ciphertext = *cipher;
    return w;
}

// Each stage has its own code: Base64 and decryption failures give kNotDecryptable, while
// code-page failures give kNotADocument, and so do XML failures, through Parse.
std::optional<RequestDocument> OpenWrapper(const Wrapper& wrapper, RequestError* error) {
    auto bytes = Base64Decode(wrapper.ciphertext);
    if (!bytes) {
        *error = Error(kNotDecryptable, "ciphertext is not Base64");
        return std::nullopt;
    }
    std::string why;
    auto plain = DecryptWithKeySerial(wrapper.keySerial, *bytes, &why);
    if (!plain) {
        *error = Error(kNotDecryptable, "ciphertext does not decrypt with the key serial: " + why);
        return std::nullopt;
    }
    auto utf8 = CodePageToUtf8(*plain);
    if (!utf8) {
        *error = Error(kNotADocument, "plaintext is not text in the code page");
        return std::nullopt;
    }
    RequestDocument doc;
    // Parse fills error itself, so no message is set here.
    if (!doc.Parse(*utf8, error)) return std::nullopt;
    return doc;
}

// At most 12 characters, an optional leading "-" and digits only, so "+5", " 5", "" and "-" fail.
// strtoll cannot overflow at this length, and the range check then refuses values outside int,
// such as "3000000000".
std::optional<int> ParseInt(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
        return std::nullopt;
    }
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

// The character filter keeps "inf", "nan", hex forms and whitespace away from strtod; "1.2.3"
// passes the filter but fails the end check below.
std::optional<double> ParseDouble(const std::string& text) {
    if (text.empty() || text.size() > 64 ||
        text.find_first_not_of("0123456789.-+eE") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    // errno is cleared first because strtod only sets it on a range error, as with "1e999";
    // isfinite is a further guard.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace podrix::service
