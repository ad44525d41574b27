// The wire form of window messages on the local sockets, shared by the sending side
// (SocketPeerWindow) and the receiving side (MessageWindow). Internal to the platform layer.
//
// Request, 32 bytes, little-endian: "PDX1", kind (1 post, 2 send), message, 0, wParam, lParam.
// Reply to a send, 16 bytes: "PDXR", 0, result.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/peer_window.h"

namespace podrix::platform::wire {

enum class Kind : std::uint32_t { kPost = 1, kSend = 2 };

inline constexpr std::size_t kRequestSize = 32;
inline constexpr std::size_t kReplySize = 16;
using Request = std::array<unsigned char, kRequestSize>;
using Reply = std::array<unsigned char, kReplySize>;

struct DecodedRequest {
    Kind kind;
    WindowMessage message;
};

Request EncodeRequest(Kind kind, const WindowMessage& message);
// nullopt for anything that is not a well-formed request.
std::optional<DecodedRequest> DecodeRequest(const unsigned char* bytes);
Reply EncodeReply(std::int64_t result);
std::optional<std::int64_t> DecodeReply(const unsigned char* bytes);

// "<RuntimeDir>/<RuntimeFileName(caption)>.sock"; empty when there is no runtime folder or the
// path is too long for a socket address, and `problem` (when given) then says which.
std::string SocketPath(std::string_view caption, std::string* problem = nullptr);

// The user and process on the other end of a connected local socket.
struct PeerCredentials {
    uid_t uid;
    pid_t pid;
};
std::optional<PeerCredentials> PeerOf(int fd);

}  // namespace podrix::platform::wire
