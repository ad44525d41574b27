// Per-user protection of a secret kept in a file (the proxy password): AES-256-GCM with a random
// key that lives in a 0600 file outside the application folder
// ($XDG_CONFIG_HOME/podrix/secret.key, else ~/.config/podrix/secret.key), created on first use.
// Protected text is the marker kProtectedSecretMarker followed by Base64 (no line breaks, no
// "," and no line end), so it fits any one-line text field. A value without the marker is a
// plain value from an earlier version and is read as it stands.
//
// Thread safety: any thread may call; two processes creating the key at the same moment agree
// on one key. The secret is never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace podrix::platform {

inline constexpr char kProtectedSecretMarker[] = "pdxsec1:";

// The protected text; nullopt (logged) when the key file cannot be read or created.
std::optional<std::string> ProtectSecret(std::string_view plain);

// The secret behind `stored`: decrypted when it carries the marker, else `stored` itself.
// nullopt (logged) when a marked value cannot be decrypted (damaged, or made with another key).
std::optional<std::string> UnprotectSecret(std::string_view stored);

bool IsProtectedSecret(std::string_view stored);

// Where the key lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string SecretKeyPath();

}  // namespace podrix::platform
