/*
 * Resolves a Setting in three layers: the environment variable PODRIX_<name> wins even when it is
 * empty, then the config file, then the built-in default. The file is parsed once, under
 * g_fileMutex, on first use, and the map is kept until ReloadSettingsFile clears the loaded flag
 * so that the next Value re-reads it.
 */
#include "foundation/settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace podrix {
namespace {

std::mutex g_fileMutex;
bool g_fileLoaded = false;
std::map<std::string, std::string> g_fileValues;

std::string ConfigPath() {
    // With none of the variables set the path is empty, and the file layer then adds nothing.
    if (const char* p = std::getenv("PODRIX_CONFIG"); p != nullptr && *p != '\0') return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0')
        return std::string(x) + "/podrix/podrix.conf";
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
        return std::string(h) + "/.config/podrix/podrix.conf";
    return {};
}

std::string Trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void LoadFileLocked() {
    g_fileValues.clear();
    g_fileLoaded = true;
    std::string path = ConfigPath();
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Keys and values are trimmed; a later line with the same key overwrites an earlier one,
        // and "a = b=c" gives key a with value "b=c".
        g_fileValues[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
}

}  // namespace

std::string Setting::Value() const {
    std::string env = std::string("PODRIX_") + name;
    if (const char* v = std::getenv(env.c_str()); v != nullptr) return v;
    std::lock_guard<std::mutex> lock(g_fileMutex);
    if (!g_fileLoaded) LoadFileLocked();
    auto it = g_fileValues.find(name);
    return it != g_fileValues.end() ? it->second : defaultValue;
}

long long Setting::IntValue() const {
    std::string v = Value();
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // Text such as "12x", or an empty value from an empty environment variable, falls back to the
    // default; with a default of "30" either gives 30.
    if (v.empty() || end == nullptr || *end != '\0') return std::strtoll(defaultValue, nullptr, 10);
    return n;
}

void ReloadSettingsFile() {
    std::lock_guard<std::mutex> lock(g_fileMutex);
    g_fileLoaded = false;
}

}  // namespace podrix
