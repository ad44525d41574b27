// The user's proxy choice as proxy.dat keeps it: read by the store, used by the messaging
// object, which reaches the file only through a reader handed to it.
#pragma once

#include <string>

namespace podrix {

struct ProxySettings {
    bool m_UseProxy = false;  // true unless TYPE is 0 (a file without TYPE line gives true)
    std::string m_UserName;   // narrow text; only when TYPE is not 0
    std::string m_Password;   // narrow text, in the clear in memory only; only when TYPE is not 0
};

}  // namespace podrix
