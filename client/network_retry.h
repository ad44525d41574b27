// When the service cannot be reached, the main program tries again by itself while the
// pedometer stays plugged: the pauses between the tries, and which failures are tried again.
// A refusal by the service (any result code) and every other failure are never tried again:
// they would fail the same way.
#pragma once

#include <string>
#include <vector>

#include "foundation/settings.h"

namespace podrix {

// Seconds between the tries, separated by ",": the first pause, the second, ...; the last one
// repeats for as long as the pedometer stays plugged. Empty or "0": no tries.
inline constexpr Setting kNetworkRetrySeconds{"NETWORK_RETRY_SECONDS", "10,30,60,300"};

class RetrySchedule {
public:
    // No tries.
    RetrySchedule() = default;
    // The pauses of `text` (the setting's form). A text that is not a list of whole numbers from
    // 1 to 86400 gives the built-in default (logged); empty or "0" gives no tries.
    static RetrySchedule FromText(const std::string& text);
    static RetrySchedule FromSettings();

    bool Enabled() const { return !m_pauses.empty(); }
    // The pause before try `attempt` (1 for the first), in seconds; 0 when there are no tries.
    int PauseSeconds(int attempt) const;
    const std::vector<int>& Pauses() const { return m_pauses; }

private:
    std::vector<int> m_pauses;
};

// What is tried again after a failure.
enum class RetryStep {
    kNone,         // nothing: a refusal, another failure, or no failure at all
    kReadAgain,    // the reader's own server step failed: it reads the pedometer again
    kUploadAgain,  // a later step failed: the check and upload run again over the same files
};

// After the reader's answer `message` with `lParam` (foundation/program_messages.h).
RetryStep RetryAfterReaderAnswer(long message, long lParam);
// After the main program's cycle; `serverUnreachable` is the control object's flag.
RetryStep RetryAfterCycle(bool serverUnreachable);

}  // namespace podrix
