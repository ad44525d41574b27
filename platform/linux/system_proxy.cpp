/*
 * Reads the proxy for outgoing connections from the usual environment variables and parses it into
 * a SystemProxy. QuerySystemProxy tries https_proxy for secure connections and falls back to
 * http_proxy, preferring each lowercase name over its uppercase one. It passes the value to
 * ParseProxySetting, which strips scheme, path and credentials and keeps host and port as the
 * server text. The no_proxy list is attached only when parsing enabled the proxy, and
 * BypassesProxy matches a host against such a list by whole name or by dot-separated suffix.
 */
#include "platform/system_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace podrix::platform {
namespace {

// An empty value counts as unset, so an empty lowercase variable still lets the uppercase one
// apply.
std::string EnvValue(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

// Returns -1 for any character that is not a hex digit, so PercentDecode leaves a malformed escape
// as literal text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string PercentDecode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // An escape needs two characters after the '%'. For example, "p%40ss" becomes "p@ss",
        // while "%4" at the end or "%zz" is copied unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = HexDigit(in[i + 1]);
            int lo = HexDigit(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

SystemProxy ParseProxySetting(std::string_view value) {
    SystemProxy proxy;
    std::string_view rest = Trim(value);
    // The scheme is dropped without being checked, so every scheme yields the same server text.
    if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // rfind takes the last '@', so an unencoded '@' in the password stays in the credentials. The
    // user name ends at the first ':'.
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        size_t colon = credentials.find(':');
        proxy.user = PercentDecode(credentials.substr(0, colon));
        if (colon != std::string_view::npos) {
            proxy.password = PercentDecode(credentials.substr(colon + 1));
        }
    }
    std::string_view host = rest;
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets and takes a port only after "]:", so colons inside
    // the brackets never split off a port. An unclosed bracket makes the whole setting unusable.
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return {};
        host = rest.substr(0, close + 1);
        std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() == ':') port = after.substr(1);
    } else if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return {};
    proxy.enabled = true;
    proxy.server = std::string(host);
    if (!port.empty()) proxy.server += ":" + std::string(port);
    return proxy;
}

bool BypassesProxy(std::string_view host, std::string_view bypassList) {
    std::string h = Lower(host);
    // Stripping the brackets lets "[::1]" match a bypass entry written as either "::1" or "[::1]".
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    while (!bypassList.empty()) {
        size_t comma = bypassList.find(',');
        std::string entry = Lower(Trim(bypassList.substr(0, comma)));
        bypassList.remove_prefix(comma == std::string_view::npos ? bypassList.size() : comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '[') {
            size_t close = entry.find(']');
            entry = entry.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
            entry = entry.substr(0, entry.find(':'));  // "host:port": the host decides
        }
        // Dropping a leading dot lets ".example.com" and "example.com" both match the name itself
        // and its subdomains.
        if (entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (h == entry) return true;
        // Matches a suffix only at a label boundary: "a.example.com" matches "example.com", but
        // "badexample.com" does not.
        if (h.size() > entry.size() &&
            h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
            h[h.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

SystemProxy QuerySystemProxy(bool secure) {
    std::string value;
    if (secure) value = EnvValue("https_proxy", "HTTPS_PROXY");
    if (value.empty()) value = EnvValue("http_proxy", "HTTP_PROXY");
    if (value.empty()) return {};
    SystemProxy proxy = ParseProxySetting(value);
    if (proxy.enabled) proxy.bypass = EnvValue("no_proxy", "NO_PROXY");
    return proxy;
}

}  // namespace podrix::platform
