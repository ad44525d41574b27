// The results with which the service refuses a request it cannot take: it does not decrypt,
// belongs to another device's key, is no document, names an unknown command, lacks or spoils an
// element, or names a model the service does not serve. Each says the sender is set up wrongly
// (cipher IV, namespace, version), never anything about the pedometer or its owner.
#pragma once

namespace podrix {

inline constexpr int kFirstRefusalResult = 9001;
inline constexpr int kLastRefusalResult = 9006;

inline bool IsRequestRefused(int result) {
    return result >= kFirstRefusalResult && result <= kLastRefusalResult;
}

}  // namespace podrix
