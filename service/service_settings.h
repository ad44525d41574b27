// Settings of the reference service. Each can be set in the config file or overridden by the
// environment variable PODRIX_<NAME>; command-line switches override both where one exists.
#pragma once

#include "foundation/settings.h"

namespace podrix::service {

// Path of the data binding; the lookup binding's path is fixed by the client.
inline constexpr Setting kDataPath{"SERVICE_DATA_PATH", "/Myservice/services/Myservice"};
inline constexpr char kLookupPath[] = "/ServerControl/services/ServerControl";
// The address of the data binding the lookup answers (http:// or https://), for a service behind
// a proxy or TLS front or listening on all addresses; empty means the address it listens on.
inline constexpr Setting kPublicDataUrl{"SERVICE_PUBLIC_DATA_URL", ""};
// Largest HTTP body accepted (bytes).
inline constexpr Setting kMaxBody{"SERVICE_MAX_BODY", "33554432"};
// Send/receive time-out of one request on a connection, in milliseconds.
inline constexpr Setting kIoTimeoutMs{"SERVICE_IO_TIMEOUT_MS", "30000"};
// How long an idle keep-alive connection stays open, in milliseconds.
inline constexpr Setting kIdleTimeoutMs{"SERVICE_IDLE_TIMEOUT_MS", "15000"};
// A connection's request line and headers must arrive within this many milliseconds of its
// accept (of the first byte of a kept-alive connection's next request), however they trickle.
inline constexpr Setting kHeaderTimeoutMs{"SERVICE_HEADER_TIMEOUT_MS", "10000"};
// Connections open at once from one sender (one address; all loopback addresses count as one).
// At the bound the sender's connections that sent least of a request are closed first; a new
// one is refused only while all of them are busy.
inline constexpr Setting kMaxPeerConnections{"SERVICE_MAX_PEER_CONNECTIONS", "64"};
// Connections open at once in all, the same way; kept 64 below the descriptor limit (RLIMIT_NOFILE)
// read at the start.
inline constexpr Setting kMaxConnections{"SERVICE_MAX_CONNECTIONS", "1024"};
inline constexpr Setting kWorkers{"SERVICE_WORKERS", "16"};
// Verification codes live this many seconds.
inline constexpr Setting kCodeTtl{"SERVICE_CODE_TTL", "600"};
// The code the client falls back to after two unanswered code waits; empty disables it.
inline constexpr Setting kFallbackCode{"SERVICE_FALLBACK_CODE", "407316"};
// Clients older than this version get SERVICE_UPDATE_URL in the bind check.
inline constexpr Setting kLatestClient{"SERVICE_LATEST_CLIENT", "4.1.0"};
inline constexpr Setting kUpdateUrl{"SERVICE_UPDATE_URL", ""};
// Time zone answered for users who never set one: "<continent key>,<hours>".
inline constexpr Setting kDefaultTimeZone{"SERVICE_DEFAULT_TIMEZONE", "Asia,8"};
// Base of the web addresses handed out (one-time logins); empty means the scheme, host and port
// of SERVICE_PUBLIC_DATA_URL when that is set, else this service's own address.
inline constexpr Setting kWebBase{"SERVICE_WEB_BASE", ""};
// One-time web login tokens live this many seconds.
inline constexpr Setting kTokenTtl{"SERVICE_TOKEN_TTL", "600"};
// Each submitted log is cut to this many bytes (its end is kept); this many logs are kept per
// device.
inline constexpr Setting kLogMaxBytes{"SERVICE_LOG_MAX_BYTES", "1048576"};
inline constexpr Setting kLogsKept{"SERVICE_LOGS_KEPT", "10"};
// Competition rules a new database starts with: "name=rule text" entries separated by "|".
inline constexpr Setting kDefaultRules{
    "SERVICE_RULES", "朝朝暮暮=6,7,8#3000;18,19,20#4000|早起健走=5,6,7#3000;19,20#3000"};

inline constexpr char kServerVersion[] = "1.0.0";

}  // namespace podrix::service
