/*
 * Turns a device serial into a key serial, runs AES in CBC mode with PKCS padding in both
 * directions, and converts between bytes and Base64 without line breaks. MakeKeySerial converts
 * the serial to the code page and left-pads it with '0' to kKeySerialLength. EncryptWithKeySerial
 * and DecryptWithKeySerial take that padded result, use its last kAesKeyLength characters as the
 * key and the AES_IV setting as the IV. Every failure is logged, copied into the caller's optional
 * error string and returned as nullopt, never thrown.
 */
#include "net/wire/cipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include "foundation/codepage.h"
#include "foundation/logging.h"
#include "net/wire/text_codec.h"

namespace podrix {
namespace {

// Logs the message and, when the caller passed an error string, stores the message there as well;
// a null pointer only skips the copy.
void Fail(std::string* error, const std::string& text) {
    LogMajor("%s", text.c_str());
    if (error != nullptr) *error = text;
}

// The IV from its setting; a value of the wrong length is a broken installation, not something
// to pad or cut silently.
std::optional<std::string> Iv(std::string* error) {
    // Read anew for each AES run and checked against the AES block size.
    std::string iv = kAesIv.Value();
    if (iv.size() != CryptoPP::AES::BLOCKSIZE) {
        Fail(error, "AES_IV setting must be 16 characters, it has " + std::to_string(iv.size()));
        return std::nullopt;
    }
    return iv;
}

// Views the characters as Crypto++ bytes without copying them.
const CryptoPP::byte* Data(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

}  // namespace

std::optional<std::string> MakeKeySerial(std::u16string_view deviceSerial, std::string* error) {
    // Fails when a character has no form in the code page, and the message names the first such
    // code point.
    std::optional<std::string> serial = WideToCodePage(deviceSerial);
    if (!serial) {
        Fail(error, "Device serial has " +
                        wiretext::CodePointName(wiretext::FirstUnencodable(deviceSerial)) +
                        ", which the code page " + kCodePage.Value() + " cannot hold");
        return std::nullopt;
    }
    // A longer serial would not fit the 24 characters the server reads; cutting it would
    // encrypt under another device's key.
    if (serial->size() > kKeySerialLength) {
        Fail(error, "Device serial '" + *serial + "' is longer than 24 characters");
        return std::nullopt;
    }
    // Left-pads with '0' to kKeySerialLength; with a length of 24, a 16-character serial gets
    // eight zeros in front.
    return std::string(kKeySerialLength - serial->size(), '0') + *serial;
}

namespace {

// Encryption and decryption differ only in the direction of the CBC transformation.
template <typename Transformation>
std::optional<std::string> RunAes(std::string_view keySerial, std::string_view input,
                                  const char* what, std::string* error) {
    // Rejects any serial that is not already padded, so passing a raw device serial fails instead
    // of yielding another key.
    if (keySerial.size() != kKeySerialLength) {
        Fail(error, "Key serial must be 24 characters, it has " + std::to_string(keySerial.size()));
        return std::nullopt;
    }
    std::optional<std::string> iv = Iv(error);
    if (!iv) return std::nullopt;
    // The key is the last kAesKeyLength characters of the padded serial.
    std::string_view key = keySerial.substr(kKeySerialLength - kAesKeyLength);
    std::string out;
    // Crypto++ reports problems as exceptions, such as a ciphertext whose length or padding does
    // not check out on decryption. Each one becomes a logged error and nullopt.
    try {
        Transformation cipher;
        cipher.SetKeyWithIV(Data(key), key.size(), Data(*iv), iv->size());
        CryptoPP::StringSource(Data(input), input.size(), true,
                               new CryptoPP::StreamTransformationFilter(
                                   cipher, new CryptoPP::StringSink(out),
                                   CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
    } catch (const CryptoPP::Exception& e) {
        Fail(error, std::string("AES ") + what + " failed: " + e.what());
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<std::string> EncryptWithKeySerial(std::string_view keySerial,
                                                std::string_view plaintext, std::string* error) {
    return RunAes<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(keySerial, plaintext, "encryption",
                                                                 error);
}

std::optional<std::string> DecryptWithKeySerial(std::string_view keySerial,
                                                std::string_view ciphertext, std::string* error) {
    return RunAes<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(keySerial, ciphertext,
                                                                 "decryption", error);
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    CryptoPP::StringSource(
        Data(bytes), bytes.size(), true,
        new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false /*line breaks*/));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    // Crypto++'s decoder skips characters outside the alphabet; the wire form has none, so
    // anything else means the text is not what was sent.
    if (text.size() % 4 != 0) return std::nullopt;
    // Counts the '=' signs seen; any other character after the first '=' fails the check.
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '+' || c == '/';
        if (c == '=') {
            // '=' may appear only in the last two positions. "QQ==" passes, while "QQ=A" fails
            // because 'A' follows the padding.
            if (i + 2 < text.size()) return std::nullopt;
            ++pad;
        } else if (!alpha || pad > 0) {
            return std::nullopt;
        }
    }
    std::string out;
    // After the check the decoder sees only alphabet and padding characters, so it has nothing to
    // skip silently.
    CryptoPP::StringSource(Data(text), text.size(), true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    return out;
}

}  // namespace podrix
