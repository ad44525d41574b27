/*
 * Turns the retry setting's text into the pauses between tries, and says which failures are tried
 * again. FromSettings reads the setting through FromText, which trims it, treats blank or "0" as
 * no tries, and falls back to the built-in list when any piece is bad. PauseSeconds then gives
 * each try its pause, reusing the last one.
 */
#include "client/network_retry.h"

#include <algorithm>

#include "foundation/env_utils.h"
#include "foundation/logging.h"
#include "foundation/program_messages.h"

namespace podrix {
namespace {

constexpr int kMaxPauseSeconds = 86400;

bool ParsePauses(const std::string& text, std::vector<int>& pauses) {
    pauses.clear();
    for (const std::string& raw : SplitText(text, ",")) {
        std::string piece = raw;
        piece.erase(0, piece.find_first_not_of(" \t"));
        piece.erase(piece.find_last_not_of(" \t") + 1);
        // At most six digits keeps std::stoi inside int before the range check; one blank piece,
        // as in "10,,30", rejects the whole list.
        if (piece.empty() || piece.size() > 6 || !IsAllDigits(piece)) return false;
        const int seconds = std::stoi(piece);
        if (seconds < 1 || seconds > kMaxPauseSeconds) return false;
        pauses.push_back(seconds);
    }
    return !pauses.empty();
}

}  // namespace

RetrySchedule RetrySchedule::FromText(const std::string& text) {
    RetrySchedule schedule;
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return schedule;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (trimmed == "0") return schedule;
    if (!ParsePauses(trimmed, schedule.m_pauses)) {
        LogMajor("%s '%s' is not a list of seconds (1-%d); '%s' is used", kNetworkRetrySeconds.name,
                 trimmed.c_str(), kMaxPauseSeconds, kNetworkRetrySeconds.defaultValue);
        ParsePauses(kNetworkRetrySeconds.defaultValue, schedule.m_pauses);
    }
    return schedule;
}

RetrySchedule RetrySchedule::FromSettings() {
    return FromText(kNetworkRetrySeconds.Value());
}

int RetrySchedule::PauseSeconds(int attempt) const {
    if (m_pauses.empty()) return 0;
    // With "10,30,60,300": try 1 waits 10 s, try 4 waits 300 s, and try 6 (index 5) is clamped to
    // index 3, so it also waits 300 s; try 0 or below takes the first pause.
    const size_t index = attempt < 1 ? 0 : static_cast<size_t>(attempt - 1);
    return m_pauses[std::min(index, m_pauses.size() - 1)];
}

RetryStep RetryAfterReaderAnswer(long message, long lParam) {
    return message == kMsgBindFailed && lParam == kBindFailedUnreachable ? RetryStep::kReadAgain
                                                                         : RetryStep::kNone;
}

RetryStep RetryAfterCycle(bool serverUnreachable) {
    return serverUnreachable ? RetryStep::kUploadAgain : RetryStep::kNone;
}

}  // namespace podrix
