// The desktop's proxy setting for web traffic. On Linux it is the http_proxy / https_proxy family
// of environment variables (the lower-case name wins, as curl and wget read them); no_proxy lists
// the hosts that are reached directly.
#pragma once

#include <string>
#include <string_view>

namespace podrix::platform {

struct SystemProxy {
    bool enabled = false;  // a proxy is configured for this kind of traffic
    std::string server;    // "host:port" ("[v6]:port" for an IPv6 address); empty when disabled
    std::string user;      // from a "user:password@" part of the setting, percent-decoded
    std::string password;
    std::string bypass;  // the no_proxy list as it stands
};

// The proxy for plain (secure = false) or TLS (secure = true) traffic. TLS traffic uses
// https_proxy and falls back to http_proxy, as one system-wide proxy serves both on the desktop.
SystemProxy QuerySystemProxy(bool secure);

// Parses one proxy setting value: "[scheme://][user[:password]@]host[:port][/...]". The server
// text keeps the port only when one is given; a value without a host gives enabled = false.
SystemProxy ParseProxySetting(std::string_view value);

// True when `host` matches the no_proxy list: "*", an exact name, or a domain suffix written
// with or without a leading "." (".example.org" and "example.org" both cover a.example.org).
bool BypassesProxy(std::string_view host, std::string_view bypassList);

}  // namespace podrix::platform
