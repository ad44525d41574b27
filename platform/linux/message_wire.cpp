/*
 * Encodes and decodes fixed-size little-endian frames for window messages, builds the socket path
 * and reads peer credentials. Encoding starts from zeroed arrays, so reserved fields are always
 * zero. Decoding checks the magic bytes and the reserved zeros, and for requests also the kind,
 * returning nullopt on any mismatch. The byte helpers build values one byte at a time, so the
 * format does not depend on the host's byte order.
 */
#include "platform/linux/message_wire.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "platform/paths.h"
#include "platform/runtime_names.h"

namespace podrix::platform::wire {
namespace {

// Least significant byte first: 0x01020304 is stored as 04 03 02 01.
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Reads from the highest byte down, shifting each into place, which undoes Put32.
std::uint32_t Get32(const unsigned char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t Get64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

constexpr unsigned char kRequestMagic[4] = {'P', 'D', 'X', '1'};
constexpr unsigned char kReplyMagic[4] = {'P', 'D', 'X', 'R'};

}  // namespace

Request EncodeRequest(Kind kind, const WindowMessage& message) {
    // Value-initialisation zeroes the reserved word at bytes 12 to 15, which DecodeRequest
    // requires.
    Request r{};
    std::memcpy(r.data(), kRequestMagic, 4);
    Put32(r.data() + 4, static_cast<std::uint32_t>(kind));
    Put32(r.data() + 8, message.message);
    Put64(r.data() + 16, message.wParam);
    // lParam goes through an unsigned type so negative values keep their bits, e.g. -1 becomes
    // eight 0xFF bytes.
    Put64(r.data() + 24, static_cast<std::uint64_t>(message.lParam));
    return r;
}

std::optional<DecodedRequest> DecodeRequest(const unsigned char* bytes) {
    // The caller must supply at least kRequestSize readable bytes, since no length is checked
    // here.
    if (std::memcmp(bytes, kRequestMagic, 4) != 0 || Get32(bytes + 12) != 0) return std::nullopt;
    std::uint32_t kind = Get32(bytes + 4);
    if (kind != static_cast<std::uint32_t>(Kind::kPost) &&
        kind != static_cast<std::uint32_t>(Kind::kSend)) {
        return std::nullopt;
    }
    WindowMessage m;
    m.message = Get32(bytes + 8);
    m.wParam = Get64(bytes + 16);
    m.lParam = static_cast<std::int64_t>(Get64(bytes + 24));
    return DecodedRequest{static_cast<Kind>(kind), m};
}

Reply EncodeReply(std::int64_t result) {
    // Bytes 4 to 7 stay zero, which DecodeReply checks.
    Reply r{};
    std::memcpy(r.data(), kReplyMagic, 4);
    Put64(r.data() + 8, static_cast<std::uint64_t>(result));
    return r;
}

std::optional<std::int64_t> DecodeReply(const unsigned char* bytes) {
    if (std::memcmp(bytes, kReplyMagic, 4) != 0 || Get32(bytes + 4) != 0) return std::nullopt;
    return static_cast<std::int64_t>(Get64(bytes + 8));
}

std::string SocketPath(std::string_view caption, std::string* problem) {
    std::string dir = RuntimeDir(problem);
    std::string name = RuntimeFileName(caption);
    // When dir is empty, RuntimeDir has already filled problem.
    if (dir.empty()) return {};
    if (name.empty()) {
        if (problem != nullptr) *problem = "no caption";
        return {};
    }
    std::string path = dir + "/" + name + ".sock";
    // One byte of sun_path is kept for the terminating zero, matching the check in FillAddress.
    constexpr std::size_t kLimit = sizeof(sockaddr_un{}.sun_path) - 1;
    if (path.size() > kLimit) {
        if (problem != nullptr) {
            *problem = "the socket path '" + path + "' is " + std::to_string(path.size()) +
                       " bytes, longer than the system's limit of " + std::to_string(kLimit) +
                       "; a shorter runtime folder (XDG_RUNTIME_DIR) is needed";
        }
        return {};
    }
    return path;
}

std::optional<PeerCredentials> PeerOf(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // len is checked as well, so a short answer is rejected rather than read half-filled.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.uid, cred.pid};
}

}  // namespace podrix::platform::wire
