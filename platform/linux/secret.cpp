/*
 * Keeps secrets as text encrypted with AES-256-GCM under a per-user key file. LoadKey derives the
 * key path from XDG_CONFIG_HOME or HOME and creates the missing folders. It then reads the key,
 * or, when the key is missing, creates it atomically and reads it again. ProtectSecret encrypts
 * with a fresh IV and returns the marker followed by Base64 of IV, ciphertext and tag;
 * UnprotectSecret checks and reverses that layout. Each protect or unprotect call loads the key
 * from disk again; no key is cached between calls.
 */
#include "platform/secret.h"

#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/logging.h"

namespace podrix::platform {
namespace {

constexpr size_t kKeySize = 32;  // AES-256
// Drawn fresh for each ProtectSecret call and stored as the first 12 bytes of the blob.
constexpr size_t kIvSize = 12;
// Appended after the ciphertext, so any valid blob is at least 12 + 16 = 28 bytes long.
constexpr size_t kTagSize = 16;

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// XDG_CONFIG_HOME wins, else HOME plus "/.config"; an empty result means no folder can be named,
// which SecretKeyPath passes on and LoadKey reports.
std::string KeyDir() {
    std::string base = Env("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) return {};
        base = home + "/.config";
    }
    return base + "/podrix";
}

// Creates each missing folder of `dir` as 0700; existing folders keep their mode.
void MakeFolders(const std::string& dir) {
    // Example "/a/b/podrix": mkdir "/a", then "/a/b", then, once find returns npos, the whole
    // path; errors such as EEXIST are ignored because the later open reports real trouble.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        ::mkdir(dir.substr(0, pos).c_str(), 0700);
    }
}

// Loops because read may return fewer bytes than asked; EINTR retries, and end of file before
// `size` bytes is a failure, so a short file never yields a key.
bool ReadExact(int fd, unsigned char* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Same loop for writing: partial writes continue and EINTR retries; a zero or failing write
// returns false.
bool WriteExact(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// kMissing lets LoadKey create a key; kFailed stops without touching a file that exists but cannot
// be used.
enum class KeyRead { kOk, kMissing, kFailed };

KeyRead ReadKey(const std::string& path, CryptoPP::SecByteBlock& key) {
    // O_NOFOLLOW makes a symbolic link at the key path fail to open, which lands in kFailed rather
    // than being followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KeyRead::kMissing;
        LogMajor("Cannot open the secret key '%s': %s", path.c_str(), std::strerror(errno));
        return KeyRead::kFailed;
    }
    struct stat st {};
    const char* problem = nullptr;
    // The checks run in order and the first problem wins; loose group or other permission bits are
    // the only problem that is repaired rather than refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (st.st_uid != ::getuid()) {
        problem = "owned by another user";
    } else if (st.st_size != static_cast<off_t>(kKeySize)) {
        problem = "not 32 bytes long";
    } else if ((st.st_mode & 077) != 0) {
        // Someone widened the mode: close it again before using the key.
        LogMajor("Secret key '%s' was readable by others; mode set back to 0600", path.c_str());
        ::fchmod(fd, 0600);
    }
    // The block is sized to 32 zeroed bytes before reading, so a failed read leaves zeros rather
    // than leftover bytes.
    key.CleanNew(kKeySize);
    if (problem == nullptr && !ReadExact(fd, key.data(), kKeySize)) problem = "unreadable";
    ::close(fd);
    if (problem != nullptr) {
        LogMajor(
            "Secret key '%s' is unusable (%s); remove it to make a new one (protected values "
            "made with it are then lost)",
            path.c_str(), problem);
        return KeyRead::kFailed;
    }
    return KeyRead::kOk;
}

// Writes a fresh key under a temporary name and links it into place, so a concurrent creator
// either wins or finds this one complete; never two different keys.
bool CreateKey(const std::string& path) {
    CryptoPP::SecByteBlock key(kKeySize);
    CryptoPP::OS_GenerateRandomBlock(false, key.data(), key.size());
    // mkostemp replaces the six X characters and creates the file exclusively next to the key,
    // keeping link and rename on one file system.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        LogMajor("Cannot create the secret key next to '%s': %s", path.c_str(),
                 std::strerror(errno));
        return false;
    }
    // The mode is narrowed before any key byte is written, and fsync ensures the linked file is
    // complete; a failing close also counts as failure.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteExact(fd, key.data(), key.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // EEXIST means another creator linked first; that counts as success, since LoadKey reads the
    // key again and uses whichever file won.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        // File systems without hard links: a plain rename, accepting the small race.
        ok = (errno == EPERM || errno == EOPNOTSUPP) && ::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok)
            LogMajor("Cannot store the secret key '%s': %s", path.c_str(), std::strerror(errno));
    }
    ::unlink(temp.c_str());
    return ok;
}

bool LoadKey(CryptoPP::SecByteBlock& key) {
    std::string path = SecretKeyPath();
    if (path.empty()) {
        LogMajor("No folder for the secret key: neither XDG_CONFIG_HOME nor HOME is set");
        return false;
    }
    MakeFolders(KeyDir());
    // Two rounds: a missing key is created and then read. Finding it missing again in the second
    // round drops out to the error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (ReadKey(path, key)) {
            case KeyRead::kOk:
                return true;
            case KeyRead::kFailed:
                return false;
            case KeyRead::kMissing:
                if (!CreateKey(path)) return false;
                break;
        }
    }
    LogMajor("Secret key '%s' vanished while being created", path.c_str());
    return false;
}

// Refuses any character outside the Base64 alphabet and any length that is not a multiple of 4;
// empty text passes.
bool IsBase64Text(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return text.size() % 4 == 0;
}

}  // namespace

// Empty whenever KeyDir is empty, so callers can test for "no location".
std::string SecretKeyPath() {
    std::string dir = KeyDir();
    return dir.empty() ? dir : dir + "/secret.key";
}

bool IsProtectedSecret(std::string_view stored) {
    return stored.substr(0, sizeof kProtectedSecretMarker - 1) == kProtectedSecretMarker;
}

std::optional<std::string> ProtectSecret(std::string_view plain) {
    CryptoPP::SecByteBlock key;
    if (!LoadKey(key)) return std::nullopt;
    try {
        unsigned char iv[kIvSize];
        CryptoPP::OS_GenerateRandomBlock(false, iv, sizeof iv);
        CryptoPP::GCM<CryptoPP::AES>::Encryption enc;
        enc.SetKeyWithIV(key, key.size(), iv, sizeof iv);
        // The blob starts with the IV; the filter appends the ciphertext and then the 16-byte tag
        // after it.
        std::string blob(reinterpret_cast<const char*>(iv), sizeof iv);
        CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size(),
                               true,
                               new CryptoPP::AuthenticatedEncryptionFilter(
                                   enc, new CryptoPP::StringSink(blob), false, kTagSize));
        std::string text = kProtectedSecretMarker;
        // Line breaks are off, so the stored value stays one line: marker followed by Base64.
        CryptoPP::StringSource(blob, true,
                               new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
        return text;
    } catch (const CryptoPP::Exception& e) {
        LogMajor("Protecting a secret failed: %s", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> UnprotectSecret(std::string_view stored) {
    // Text without the marker is returned unchanged, so unprotected values read back as they are.
    if (!IsProtectedSecret(stored)) return std::string(stored);
    std::string_view encoded = stored.substr(sizeof kProtectedSecretMarker - 1);
    if (!IsBase64Text(encoded)) {
        LogMajor("A protected secret is damaged: not Base64 text");
        return std::nullopt;
    }
    std::string blob;
    CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(encoded.data()), encoded.size(),
                           true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(blob)));
    // 28 bytes is the least a valid blob has, IV plus tag; an empty secret encrypts to exactly
    // that.
    if (blob.size() < kIvSize + kTagSize) {
        LogMajor("A protected secret is damaged: too short");
        return std::nullopt;
    }
    CryptoPP::SecByteBlock key;
    if (!LoadKey(key)) return std::nullopt;
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption dec;
        dec.SetKeyWithIV(key, key.size(), reinterpret_cast<const CryptoPP::byte*>(blob.data()),
                         kIvSize);
        std::string plain;
        // The ciphertext and tag follow the IV; with DEFAULT_FLAGS a tag mismatch throws, so
        // unverified plaintext is never returned.
        CryptoPP::StringSource(
            reinterpret_cast<const CryptoPP::byte*>(blob.data()) + kIvSize, blob.size() - kIvSize,
            true,
            new CryptoPP::AuthenticatedDecryptionFilter(
                dec, new CryptoPP::StringSink(plain),
                CryptoPP::AuthenticatedDecryptionFilter::DEFAULT_FLAGS, kTagSize));
        return plain;
    } catch (const CryptoPP::Exception&) {
        LogMajor(
            "A protected secret cannot be decrypted: damaged, or made with another key than '%s'",
            SecretKeyPath().c_str());
        return std::nullopt;
    }
}

}  // namespace podrix::platform
