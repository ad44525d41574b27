// Requests built by our code, checked by other implementations: the `openssl enc` command line
// decrypts the ciphertext (another AES, another Base64) and libxml2 parses the plaintext (another
// XML parser). What they read must be exactly what we meant to send.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "net/wire/cipher.h"
#include "net/wire/commands.h"
#include "net/wire/tests/wire_test_support.h"

// Declared for posix_spawnp, so the child gets the test's own environment, including the PATH used
// to find openssl.
extern char** environ;

namespace podrix {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::U;
using testing::WriteFile;

// Runs a program found on PATH and waits for it. Returns its exit status, or -1 when it cannot be
// started, the wait fails or it ends by a signal. argv points into args, which must outlive the
// call.
int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lowercase hex, two digits per byte, the form openssl enc takes for -K and -iv; buf holds the two
// digits and the terminator.
std::string Hex(std::string_view bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// One element as libxml2 sees it: name, attributes in order, text (leaves only), children.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Element> children;
};

// Attribute values come back with entities replaced, only element children are kept, and a leaf's
// text is its whole content with entities decoded. Each libxml2 string is freed once copied.
Element FromLibxml(xmlNode* node) {
    Element e;
    e.name = reinterpret_cast<const char*>(node->name);
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        e.attributes.emplace_back(reinterpret_cast<const char*>(a->name),
                                  reinterpret_cast<const char*>(v));
        xmlFree(v);
    }
    for (xmlNode* c = node->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) e.children.push_back(FromLibxml(c));
    if (e.children.empty()) {
        xmlChar* v = xmlNodeGetContent(node);
        e.text = reinterpret_cast<const char*>(v);
        xmlFree(v);
    }
    return e;
}

std::optional<Element> ParseWithLibxml(const std::string& bytes, const char* encoding) {
    // The encoding argument overrides any declaration, so the plaintext is read as GBK and the
    // wrapper as UTF-8. Network access is off and errors are silenced, with nullopt when parsing
    // fails.
    xmlDoc* doc =
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "request.xml", encoding,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return std::nullopt;
    Element root = FromLibxml(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return root;
}

// Child names in document order, for checking element order.
std::vector<std::string> Names(const Element& e) {
    std::vector<std::string> names;
    for (const Element& c : e.children) names.push_back(c.name);
    return names;
}

const Element& Child(const Element& e, const std::string& name) {
    for (const Element& c : e.children)
        if (c.name == name) return c;
    // On a miss the test is marked failed and an empty element is returned, so chained lookups
    // such as Child(Child(...)) go on without crashing.
    static const Element none;
    ADD_FAILURE() << "no " << name << " in " << e.name;
    return none;
}

class IndependentProof : public ::testing::Test {
protected:
    // Encrypts `document` for `serial` as the client does, then reads the wrapper and the
    // plaintext with the independent tools. Returns the plaintext's root element.
    Element SendAndDecode(const std::u16string& document, const std::u16string& serial) {
        std::optional<std::u16string> wrapper = EncryptRequest(document, serial);
        EXPECT_TRUE(wrapper);
        if (!wrapper) return {};

        // The wrapper reaches the server as UTF-8 inside the SOAP body.
        std::optional<Element> w = ParseWithLibxml(WideToUtf8(*wrapper), "UTF-8");
        EXPECT_TRUE(w);
        if (!w) return {};
        EXPECT_EQ(w->name, "xml");
        EXPECT_EQ(Names(*w), (std::vector<std::string>{"encryption", "deviceserial",
                                                       "clientversion", "ciphertext"}));
        // The wrapper's deviceserial is the padded key serial; the comparison below counts UTF-8
        // length, which equals the byte count only for ASCII serials like those in these tests.
        std::string keySerial = Child(*w, "deviceserial").text;
        EXPECT_EQ(Child(*w, "encryption").text, "YES");
        EXPECT_EQ(Child(*w, "clientversion").text, "4.1.0");
        EXPECT_EQ(keySerial.size(), 24u);
        if (keySerial.size() != 24u) return {};  // the key below is cut from it
        EXPECT_EQ(keySerial, std::string(24 - WideToUtf8(serial).size(), '0') + WideToUtf8(serial));

        std::string in = m_dir / "ciphertext.b64", out = m_dir / "plaintext.xml";
        WriteFile(in, Child(*w, "ciphertext").text);
        // The AES key is the key serial's last 16 bytes; -a -A reads the Base64 as one line
        // without breaks.
        int rc = RunProgram({"openssl", "enc", "-d", "-aes-128-cbc", "-K", Hex(keySerial.substr(8)),
                             "-iv", Hex(kAesIv.Value()), "-a", "-A", "-in", in, "-out", out});
        EXPECT_EQ(rc, 0) << "openssl enc is part of the development packages";
        std::string plaintext = ReadFile(out);
        EXPECT_EQ(plaintext, WideToCodePage(document).value_or(""))
            << "the GBK bytes of the document";

        // The text form: no declaration, no indentation, every line ended by CR LF.
        EXPECT_EQ(plaintext.rfind("<xml>\r\n", 0), 0u);
        // The checks below index the text; a text without that start would only crash them.
        if (plaintext.rfind("<xml>\r\n", 0) != 0) return {};
        EXPECT_EQ(plaintext.substr(plaintext.size() - 2), "\r\n");
        // Given the verified start, the first LF is at index 6, so nl - 1 is always a valid index.
        for (size_t nl = plaintext.find('\n'); nl != std::string::npos;
             nl = plaintext.find('\n', nl + 1)) {
            EXPECT_EQ(plaintext[nl - 1], '\r') << "at byte " << nl;
            if (nl + 1 < plaintext.size()) {
                EXPECT_TRUE(plaintext[nl + 1] != ' ' && plaintext[nl + 1] != '\t')
                    << "indented at byte " << nl;
            }
        }

        // Parsed as GBK, the plaintext's encoding, since it carries no declaration.
        std::optional<Element> root = ParseWithLibxml(plaintext, "GBK");
        EXPECT_TRUE(root) << plaintext;
        return root.value_or(Element{});
    }

    TempDir m_dir;
};

// The serial is 16 characters, so its key serial gets eight leading zeros.
const RequestHeader kHeader{u"20240301093015", u"QS530A1234567890", 2};

TEST_F(IndependentProof, BindingWithEscapedAndChineseText) {
    // The password holds all five XML markup characters, which arrive unchanged only if the
    // builder escapes them.
    BindingRequest r{kHeader, U("小明"), u"p<&>\"'w", u"1"};
    Element root = SendAndDecode(*BuildBindingRequest(r), kHeader.deviceSerial);
    EXPECT_EQ(Names(root),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "UserName", "Password", "Flag"}));
    EXPECT_EQ(Child(root, "commond").text, "Binding");
    EXPECT_EQ(Child(root, "DeviceType").text, "QS530");
    EXPECT_EQ(Child(root, "UserName").text, "小明");
    EXPECT_EQ(Child(root, "Password").text, "p<&>\"'w");
}

// The literal &amp; in the log must arrive as five characters, so text already looking like an
// entity is still escaped; the tab survives, and the empty BrowserDesc arrives as empty text.
TEST_F(IndependentProof, LogLinesArriveUnchanged) {
    LogCommitRequest r{
        kHeader, u"Debian GNU/Linux 12 (bookworm) 6.1.0 x86_64", u"",
        U("2024-03-01 09:30:15: [Info]\tif (a < b && c > d) 用户 &amp;\r\nnext\r\n")};
    Element root = SendAndDecode(*BuildLogCommitRequest(r), kHeader.deviceSerial);
    EXPECT_EQ(Names(root),
              (std::vector<std::string>{"commond", "SequenceID", "ClientVersion", "DeviceSerial",
                                        "DeviceType", "SystemDesc", "BrowserDesc", "LogData"}));
    // An XML parser turns CR LF into LF (the XML rule for every parser); all else is as written.
    EXPECT_EQ(Child(root, "LogData").text,
              "2024-03-01 09:30:15: [Info]\tif (a < b && c > d) 用户 &amp;\nnext\n");
    EXPECT_EQ(Child(root, "BrowserDesc").text, "");
}

TEST_F(IndependentProof, DataUploadStructure) {
    DataUploadRequest r;
    // A 20-character serial, so its key serial starts with four zeros.
    r.header = {u"20240301093015", u"12345678901234567890", 5};
    r.dayPackage = 3;
    r.hourPackage = 40;
    UploadDay d;
    d.datetime = u"20240301";
    d.daypacket = 4;
    d.stepNumber = 9034;
    d.calorieConsumed = 210.25;
    r.days = {d};
    UploadHourGroup g{u"20240301", {}};
    // Only slots 23 and 25 are filled; no other slot may appear as an element.
    g.slots[23] = {{{523, 410, 18, 2}, 77}};
    g.slots[25] = {{{1, 2, 3, 4}, 79}};
    r.hourGroups = {g};
    Element root = SendAndDecode(*BuildDataUploadRequest(r), r.header.deviceSerial);
    EXPECT_EQ(Names(root), (std::vector<std::string>{"commond", "SequenceID", "ClientVersion",
                                                     "DeviceSerial", "DeviceType", "DayPackage",
                                                     "HourPackage", "DayInfo", "HourInfo"}));
    EXPECT_EQ(Child(root, "DeviceType").text, "5");
    const Element& day = Child(Child(root, "DayInfo"), "day");
    EXPECT_EQ(day.attributes, (std::vector<std::pair<std::string, std::string>>{
                                  {"datetime", "20240301"}, {"daypacket", "4"}}));
    // Day fields left at their defaults are still written, all nine in this order.
    EXPECT_EQ(Names(day), (std::vector<std::string>{
                              "Weight", "StepWidth", "GoalStepNum", "StepNumber", "WalkDistance",
                              "WalkTime", "CalorieConsumed", "FatConsumed", "ExerciseAmount"}));
    // 210.25 is written with six decimals.
    EXPECT_EQ(Child(day, "CalorieConsumed").text, "210.250000");
    const Element& hours = Child(Child(root, "HourInfo"), "hours");
    EXPECT_EQ(hours.attributes,
              (std::vector<std::pair<std::string, std::string>>{{"datetime", "20240301"}}));
    ASSERT_EQ(Names(hours), (std::vector<std::string>{"hour23", "hour25"}));
    // A slot's four values are joined by commas, and its packet number goes in the hourpacket
    // attribute.
    EXPECT_EQ(hours.children[0].text, "523,410,18,2");
    EXPECT_EQ(hours.children[0].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"hourpacket", "77"}}));
}

TEST_F(IndependentProof, WhatOpensslEncryptsWeDecrypt) {
    // The service side of the cipher, against the same independent implementation.
    std::u16string document = *BuildSetTimezoneRequest({kHeader, u"Asia,+08"});
    std::string plainFile = m_dir / "p.xml", cipherFile = m_dir / "c.b64";
    WriteFile(plainFile, *WideToCodePage(document));
    // The serial is 16 characters, so eight zeros make the 24-byte key serial.
    std::string keySerial = "00000000" + WideToUtf8(kHeader.deviceSerial);
    ASSERT_EQ(
        RunProgram({"openssl", "enc", "-e", "-aes-128-cbc", "-K", Hex(keySerial.substr(8)), "-iv",
                    Hex(kAesIv.Value()), "-a", "-A", "-in", plainFile, "-out", cipherFile}),
        0);
    std::string base64 = ReadFile(cipherFile);
    while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
    // Wraps openssl's ciphertext as the client would and expects DecryptRequest to return the
    // exact document.
    EXPECT_EQ(DecryptRequest(BuildWrapper(keySerial, base64)), document);
}

}  // namespace
}  // namespace podrix
