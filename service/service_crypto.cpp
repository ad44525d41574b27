/*
 * Hashes and checks passwords with PBKDF2-HMAC-SHA256, and makes random codes, tokens and SHA-256
 * digests, all through Crypto++. HashPassword draws a 16-byte salt, derives a 32-byte key through
 * Derive and joins the scheme name, the iteration count, the salt and the key with "$", the last
 * two as lowercase hex. VerifyPassword splits that text back apart, decodes the hex with Unhex and
 * derives again with the stored count and salt. No state is shared between calls; each function
 * makes its own random pool.
 */
#include "service/service_crypto.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <vector>

namespace podrix::service {

namespace {

// Only new hashes use this count; VerifyPassword takes the count stored in the text, so changing
// it leaves older hashes verifiable.
constexpr unsigned kIterations = 20000;

std::string Hex(const CryptoPP::byte* data, std::size_t size) {
    std::string out;
    CryptoPP::HexEncoder enc(new CryptoPP::StringSink(out), false);
    enc.Put(data, size);
    enc.MessageEnd();
    return out;
}

// Only whole pairs of hex digits reach the decoder: "abc" and "zz" give nullopt, while "0aFF"
// gives two bytes.
std::optional<std::string> Unhex(const std::string& hex) {
    if (hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    std::string out;
    CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
    return out;
}

std::string Derive(const std::string& password, const std::string& salt, unsigned iterations) {
    // The key is the full 32 bytes of one SHA-256 output and goes back as a raw binary string, not
    // text.
    CryptoPP::byte key[32];
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(key, sizeof key, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                  password.size(), reinterpret_cast<const CryptoPP::byte*>(salt.data()),
                  salt.size(), iterations);
    return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

}  // namespace

std::string HashPassword(const std::string& password) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::byte salt[16];
    rng.GenerateBlock(salt, sizeof salt);
    std::string saltText(reinterpret_cast<const char*>(salt), sizeof salt);
    std::string key = Derive(password, saltText, kIterations);
    // With 20000 iterations the result is "pbkdf2-sha256$20000$", then 32 hex digits of salt, "$"
    // and 64 hex digits of key.
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + Hex(salt, sizeof salt) + "$" +
           Hex(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits on every "$" and keeps empty pieces, so "a$$b" gives three parts and any extra field
    // fails the count check below.
    for (;;) {
        std::size_t end = stored.find('$', start);
        parts.push_back(stored.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
    char* endp = nullptr;
    unsigned long iterations = std::strtoul(parts[1].c_str(), &endp, 10);
    // An empty count field leaves endp on the terminating '\0' with a value of 0, so the zero
    // check refuses it; the upper bound stops a stored text from asking for more than ten million
    // rounds.
    if (*endp != '\0' || iterations == 0 || iterations > 10000000) return false;
    auto salt = Unhex(parts[2]);
    auto expected = Unhex(parts[3]);
    // The size check makes the comparison below read exactly 32 bytes from both strings.
    if (!salt || !expected || expected->size() != 32) return false;
    std::string actual = Derive(password, *salt, static_cast<unsigned>(iterations));
    // The comparison takes the same time wherever the bytes differ.
    return CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(actual.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(expected->data()),
                                     actual.size());
}

std::string NewVerificationCode() {
    CryptoPP::AutoSeededRandomPool rng;
    std::string code;
    // Each digit is drawn uniformly from 0 to 9, so leading zeros occur and the code must stay a
    // string.
    for (int i = 0; i < 6; ++i) code += static_cast<char>('0' + rng.GenerateWord32(0, 9));
    return code;
}

std::string NewToken() {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::byte bytes[16];
    rng.GenerateBlock(bytes, sizeof bytes);
    // 16 bytes become 32 lowercase hex characters.
    return Hex(bytes, sizeof bytes);
}

std::string Sha256Hex(const std::string& text) {
    CryptoPP::SHA256 sha;
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    sha.CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
    // Gives 64 lowercase hex characters.
    return Hex(digest, sizeof digest);
}

}  // namespace podrix::service
