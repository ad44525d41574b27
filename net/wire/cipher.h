// The request cipher: every request but the address lookup travels encrypted with a key taken
// from the serial of the pedometer it concerns.
//
//  key serial  the device serial in the code page, left-padded with "0" to 24 characters
//  AES key     the last 16 characters of the key serial (AES-128)
//  IV          the AES_IV setting (16 characters, the same for every request)
//  cipher      AES-128-CBC with PKCS#7 padding; n bytes give (n / 16 + 1) * 16 bytes
//  text        standard Base64 with "=" padding and no line breaks
//
// All functions are thread-safe; failures are logged and returned as nullopt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/settings.h"

namespace podrix {

// The IV is fixed by the service, not a secret; it is a setting so that a service that changes
// it needs no new build.
inline constexpr Setting kAesIv{"AES_IV", "a3c91e07b5d2f468"};

inline constexpr std::size_t kKeySerialLength = 24;
inline constexpr std::size_t kAesKeyLength = 16;

// The 24-character key serial for `deviceSerial`. An empty serial gives 24 "0". Nullopt when
// the serial has a character the code page cannot hold or is longer than 24 bytes in it.
std::optional<std::string> MakeKeySerial(std::u16string_view deviceSerial,
                                         std::string* error = nullptr);

// AES-128-CBC with PKCS#7 padding under the key of `keySerial` (its last 16 bytes) and the IV
// setting. Nullopt when the key serial is not 24 bytes or the IV setting not 16 bytes.
std::optional<std::string> EncryptWithKeySerial(std::string_view keySerial,
                                                std::string_view plaintext,
                                                std::string* error = nullptr);
// The reverse, for the service side and tests. Nullopt also when the padding is wrong.
std::optional<std::string> DecryptWithKeySerial(std::string_view keySerial,
                                                std::string_view ciphertext,
                                                std::string* error = nullptr);

std::string Base64Encode(std::string_view bytes);
// Strict: nullopt for characters outside the alphabet, line breaks included, or a bad length.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace podrix
