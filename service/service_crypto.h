// Password hashes, random verification codes and login tokens.
#pragma once

#include <optional>
#include <string>

namespace podrix::service {

// PBKDF2-HMAC-SHA256 with a random salt, as "pbkdf2-sha256$<iterations>$<salt>$<hash>" (hex).
std::string HashPassword(const std::string& password);
bool VerifyPassword(const std::string& password, const std::string& stored);

// Six random decimal digits.
std::string NewVerificationCode();
// 32 random hex characters.
std::string NewToken();
// SHA-256 of `text` in hex.
std::string Sha256Hex(const std::string& text);

}  // namespace podrix::service
