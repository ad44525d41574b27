// Values that depend on the service's installation. Each has a built-in default, may be set in
// the config file ($PODRIX_CONFIG, else $XDG_CONFIG_HOME/podrix/podrix.conf, lines NAME=value,
// "#" starts a comment) and is overridden by the environment variable PODRIX_<NAME>.
// Every setting is listed in README.
#pragma once

#include <string>

namespace podrix {

struct Setting {
    const char* name;  // without the PODRIX_ prefix, e.g. "CODE_PAGE"
    const char* defaultValue;

    std::string Value() const;
    // The value as a number; the default when the text is not a whole number.
    long long IntValue() const;
};

// Drops the cached config file so the next read sees changes (tests).
void ReloadSettingsFile();

// Settings of the foundation itself.
inline constexpr Setting kCodePage{"CODE_PAGE", "GBK"};

}  // namespace podrix
