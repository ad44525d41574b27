/*
 * Turns a UTF-16 request document into the encrypted wrapper the client sends, and reads such a
 * wrapper back into the document. EncryptRequest converts the text to code-page bytes, derives a
 * 24-byte key serial from the device serial, encrypts, Base64-encodes and wraps. DecryptRequest
 * undoes each of those steps in reverse order. Failures return nullopt, and the steps in this file
 * report theirs through Fail.
 */
#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "foundation/settings.h"
#include "net/wire/cipher.h"
#include "net/wire/commands.h"
#include "net/wire/text_codec.h"
#include "net/wire/xml_document.h"

namespace podrix {
namespace {

// Logs the message at major level and also stores it when the caller passed an error slot, so a
// null slot is allowed.
void Fail(std::string* error, const std::string& text) {
    LogMajor("%s", text.c_str());
    if (error != nullptr) *error = text;
}

}  // namespace

std::optional<std::string> RequestPlaintext(std::u16string_view document, std::string* error) {
    // A request of numbers and Latin names is the same bytes in every ASCII-based code page; the
    // largest ones (uploads) are nothing else, so they skip iconv.
    if (wiretext::IsAscii(document) && wiretext::CodePageKeepsAscii()) {
        // Every UTF-16 unit here is below 0x80, so narrowing it to one char gives the byte the
        // code page would: u"ab1" becomes the three bytes a, b, 1.
        std::string plaintext(document.size(), '\0');
        for (size_t i = 0; i < document.size(); ++i) plaintext[i] = static_cast<char>(document[i]);
        return plaintext;
    }
    std::optional<std::string> plaintext = WideToCodePage(document);
    if (!plaintext) {
        // The message names the first code point the code page cannot encode, so a log shows which
        // character made the request unsendable; the empty optional is still returned below.
        Fail(error, "Request holds " +
                        wiretext::CodePointName(wiretext::FirstUnencodable(document)) +
                        ", which the code page " + kCodePage.Value() + " cannot hold");
    }
    return plaintext;
}

// The wrapper's four lines, written directly: the ciphertext is the bulk of the text and needs
// no escaping (Base64 has no markup characters). Same text as the XML document writes.
std::u16string BuildWrapper(std::string_view keySerial, std::string_view ciphertextBase64) {
    std::u16string out;
    // Room for the ciphertext plus the fixed tags and a short serial, so the appends rarely
    // reallocate.
    out.reserve(ciphertextBase64.size() + 160);
    out += u"<xml>\r\n<encryption>YES</encryption>\r\n";
    // The key serial is code-page bytes, so it is widened lossily and escaped; an empty result
    // takes the self-closing form.
    std::u16string serial = EscapeXmlText(CodePageToWideLossy(keySerial));
    out += serial.empty() ? u"<deviceserial/>\r\n"
                          : u"<deviceserial>" + serial + u"</deviceserial>\r\n";
    out += u"<clientversion>";
    out += kClientVersion;
    out += u"</clientversion>\r\n";
    if (ciphertextBase64.empty()) {
        out += u"<ciphertext/>\r\n";
    } else {
        out += u"<ciphertext>";
        // Only a ciphertext holding markup characters takes the escaping path; Base64 text never
        // does, so it is widened straight into the output.
        if (ciphertextBase64.find_first_of("<&>") == std::string_view::npos)
            wiretext::AppendUtf16(out, ciphertextBase64);
        else
            out += EscapeXmlText(wiretext::ToUtf16(ciphertextBase64));
        out += u"</ciphertext>\r\n";
    }
    out += u"</xml>\r\n";
    return out;
}

std::optional<std::u16string> EncryptRequest(std::u16string_view document,
                                             std::u16string_view deviceSerial, std::string* error) {
    // An unencodable document is reported before the serial is checked, and nothing is encrypted
    // until both steps succeed.
    std::optional<std::string> plaintext = RequestPlaintext(document, error);
    if (!plaintext) return std::nullopt;
    std::optional<std::string> keySerial = MakeKeySerial(deviceSerial, error);
    if (!keySerial) return std::nullopt;
    std::optional<std::string> ciphertext = EncryptWithKeySerial(*keySerial, *plaintext, error);
    if (!ciphertext) return std::nullopt;
    // The wrapper carries the padded key serial, not the raw device serial, so DecryptRequest can
    // use it as the key without padding again.
    return BuildWrapper(*keySerial, Base64Encode(*ciphertext));
}

// Only the ciphertext element decides success; an absent encryption, deviceserial or clientversion
// element leaves that field as the caller had it. The reads follow the order BuildWrapper writes.
bool ReadWrapper(std::u16string_view text, WrapperFields& fields) {
    XmlDocument doc;
    doc.SetDocument(text);
    auto read = [&doc](const char16_t* name, std::u16string& out) {
        if (!doc.FindChildElement(name)) return false;
        out = doc.ChildText();
        return true;
    };
    read(u"encryption", fields.encryption);
    read(u"deviceserial", fields.deviceSerial);
    read(u"clientversion", fields.clientVersion);
    return read(u"ciphertext", fields.ciphertext);
}

std::optional<std::u16string> DecryptRequest(std::u16string_view wrapperText, std::string* error) {
    WrapperFields fields;
    if (!ReadWrapper(wrapperText, fields)) {
        Fail(error, "Wrapper has no ciphertext");
        return std::nullopt;
    }
    // The wrapper's serial is already the 24-byte key serial, so it is only converted back to
    // code-page bytes.
    std::optional<std::string> keySerial = WideToCodePage(fields.deviceSerial);
    if (!keySerial) {
        Fail(error, "Wrapper key serial is not text of the code page");
        return std::nullopt;
    }
    // Base64 is ASCII, so the lossy UTF-8 conversion changes nothing for a well-formed field;
    // anything else is refused by Base64Decode.
    std::optional<std::string> ciphertext = Base64Decode(wiretext::ToUtf8Lossy(fields.ciphertext));
    if (!ciphertext) {
        Fail(error, "Wrapper ciphertext is not Base64");
        return std::nullopt;
    }
    std::optional<std::string> plaintext = DecryptWithKeySerial(*keySerial, *ciphertext, error);
    if (!plaintext) return std::nullopt;
    // Bytes the code page cannot decode fail here even though decryption succeeded, and the empty
    // optional is returned as is.
    std::optional<std::u16string> document = CodePageToWide(*plaintext);
    if (!document) Fail(error, "Decrypted request is not text of the code page");
    return document;
}

}  // namespace podrix
