/*
 * Carries out the host side of the pedometer serial protocol: each public call opens its own link
 * through the opener, sends framed requests and turns the answers into the caller's structs.
 * Exchange serves every single-answer command, matching the answer by sequence and command,
 * stopping on a CRC-damaged frame, a NAK or a refusing status, and enforcing the answer, gap and
 * whole-call timeouts. Record reads run ReadInto, then ReadRecords, then ReceiveStream: block
 * frames arrive followed by an end frame, and a broken stream is resumed after the last kept
 * record up to kMaxResumes times. AnswerStart decides whether a partial answer can be placed. The
 * byte counters and the sequence number live on the object and carry over from call to call.
 */
#include "device/hosu_operation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "device/kivlink_frame.h"
#include "foundation/logging.h"

using podrix::kivlink::ByteReader;
using podrix::kivlink::ByteWriter;
using podrix::kivlink::DayRecord;
using podrix::kivlink::FrameDecoder;
using podrix::kivlink::HourRecord;
using podrix::kivlink::ReadResult;
using podrix::kivlink::SerialLink;
namespace kl = podrix::kivlink;

namespace {

// ReadRecords loops over attempts 0 to kMaxResumes, so one call sends at most four READ_RECORDS
// requests: the first and three resumes.
constexpr int kMaxResumes = 3;

// Stops at the first NUL or at `capacity`, so a fixed field without a terminator is still read
// within its size. A null buffer gives an empty string.
std::string Text(const char* buffer, std::size_t capacity) {
    return buffer != nullptr ? std::string(buffer, strnlen(buffer, capacity)) : std::string();
}

// Truncates to N-1 characters and zero-fills the rest. For example, with N 16 a 20-character
// source keeps 15 characters followed by a NUL.
template <std::size_t N>
void CopyText(char (&dst)[N], const std::string& src) {
    const std::size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    std::memset(dst + n, 0, N - n);
}

// Terminates but does not pad. The callers here pass 32 or 64 for buffers the caller owns.
void CopyText(char* dst, std::size_t capacity, const std::string& src) {
    const std::size_t n = std::min(src.size(), capacity - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Reads "a<sep>b<sep>c" of decimal fields, nothing else; false on any other text.
bool ParseTriple(const std::string& text, char sep, int& a, int& b, int& c) {
    int* out[3] = {&a, &b, &c};
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != sep) return false;
            ++pos;
        }
        const std::size_t start = pos;
        long value = 0;
        // Each field takes at most five digits. A sixth digit stops the loop and then fails the
        // separator or end check, so "123456/1/1" is refused. A sign or an empty field fails at
        // pos == start.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 5)
            value = value * 10 + (text[pos++] - '0');
        if (pos == start) return false;
        *out[field] = static_cast<int>(value);
    }
    // Trailing text is refused, so "12:30:00x" or a fourth field does not parse.
    return pos == text.size();
}

// The decimal number at the beginning of a text; false when there is none.
bool LeadingNumber(const std::string& text, int& value) {
    std::size_t pos = 0;
    long v = 0;
    // Reads at most four leading digits and ignores whatever follows. "7am" gives 7 and "12345"
    // gives 1234. Text that starts with a non-digit gives false.
    while (pos < text.size() && pos < 4 && text[pos] >= '0' && text[pos] <= '9')
        v = v * 10 + (text[pos++] - '0');
    value = static_cast<int>(v);
    return pos > 0;
}

// Zero-padded "YYYY/MM/DD", the same shape that ParseTriple with '/' accepts in SetInitData.
std::string SlashDate(int y, int m, int d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", y, m, d);
    return buf;
}

// Lets the log calls print null text arguments as empty.
const char* Safe(const char* s) {
    return s != nullptr ? s : "";
}

}  // namespace

// The default constructor opens real serial ports through kl::OpenSerialPort. The other
// constructor lets tests and fuzzers supply their own links.
CHosuOperation::CHosuOperation() : CHosuOperation(LinkOpener(kl::OpenSerialPort)) {}

// The sequence starts at a random byte. Exchange and ReceiveStream skip every frame whose sequence
// differs from the request's, so a stale answer is not taken for a new one.
CHosuOperation::CHosuOperation(LinkOpener opener)
    : m_opener(std::move(opener)), m_sequence(static_cast<std::uint8_t>(std::random_device{}())) {}

// A port of zero or below is refused before the opener runs. A missing opener and a failed open
// are both logged and give nullptr, which every caller turns into false.
std::unique_ptr<SerialLink> CHosuOperation::Open(int port, const char* what) {
    if (port <= 0) {
        podrix::LogMajor("kivlink: %s: no port (COM%d)", what, port);
        return nullptr;
    }
    auto link = m_opener ? m_opener(port) : nullptr;
    if (!link) podrix::LogMajor("kivlink: %s: COM%d could not be opened", what, port);
    return link;
}

// Pending input is discarded first, so bytes left from an earlier exchange are not fed to the new
// decoder. The write uses answerMs as its timeout, and m_bytesSent counts only frames whose write
// succeeded.
bool CHosuOperation::SendRequest(SerialLink& link, std::uint8_t command, std::uint8_t seq,
                                 const std::vector<std::uint8_t>& request) {
    link.DiscardInput();
    const std::vector<std::uint8_t> frame = kl::EncodeFrame(command, seq, request);
    if (!link.Write(frame.data(), frame.size(), m_timeouts.answerMs)) return false;
    m_bytesSent += frame.size();
    return true;
}

// The link lives only for this call and closes when `link` goes out of scope. On success `answer`
// holds the payload without its leading status byte.
bool CHosuOperation::Exchange(int port, std::uint8_t command,
                              const std::vector<std::uint8_t>& request,
                              std::vector<std::uint8_t>& answer, const char* what) {
    auto link = Open(port, what);
    if (!link) return false;
    const std::uint8_t seq = NextSequence();
    const std::int64_t start = link->NowMs();
    if (!SendRequest(*link, command, seq, request)) {
        podrix::LogMajor("kivlink: %s: COM%d: cannot write the request", what, port);
        return false;
    }
    FrameDecoder decoder;
    std::vector<FrameDecoder::Event> events;
    std::uint8_t buffer[512];
    std::int64_t lastActivity = link->NowMs();
    bool anyByte = false;
    for (;;) {
        const std::int64_t now = link->NowMs();
        // The deadline is the earlier of the whole-call limit and the last activity plus answerMs
        // (before any byte) or gapMs (after one). For example, with data last seen at 300 ms and a
        // gap of 200, the read gives up at 500 unless the call limit comes first.
        const std::int64_t limit = std::min<std::int64_t>(
            start + m_timeouts.callMs,
            lastActivity + (anyByte ? m_timeouts.gapMs : m_timeouts.answerMs));
        if (now >= limit) {
            podrix::LogMajor("kivlink: %s: COM%d: %s after %lld ms", what, port,
                             anyByte ? "answer incomplete" : "no answer",
                             static_cast<long long>(now - start));
            return false;
        }
        std::size_t got = 0;
        // The read waits only for the time left to the limit, so the check at the top of the loop
        // always runs again.
        const ReadResult r = link->Read(buffer, sizeof buffer, static_cast<int>(limit - now), got);
        if (r == ReadResult::kGone) {
            podrix::LogMajor("kivlink: %s: COM%d: the device went away", what, port);
            return false;
        }
        if (r == ReadResult::kTimeout) continue;  // the limit check above reports it
        // Any bytes count as activity and restart the gap timer, even bytes that belong to frames
        // for other sequences.
        m_bytesReceived += got;
        anyByte = true;
        lastActivity = link->NowMs();
        events.clear();
        decoder.Feed(buffer, got, events);
        for (FrameDecoder::Event& ev : events) {
            // Unlike ReceiveStream, a single damaged frame fails the whole exchange, because a
            // one-frame answer cannot be told apart from it.
            if (ev.bad) {
                podrix::LogMajor("kivlink: %s: COM%d: damaged answer (CRC)", what, port);
                return false;
            }
            if (ev.frame.sequence != seq) continue;  // late answer to an earlier request
            if (ev.frame.command == kl::kNak) {
                podrix::LogMajor("kivlink: %s: COM%d: the device received a damaged request", what,
                                 port);
                return false;
            }
            // A frame with the right sequence but another command is skipped, and the read goes on
            // until the deadline.
            if (ev.frame.command != kl::AnswerOf(command)) continue;
            if (ev.frame.payload.empty()) {
                podrix::LogMajor("kivlink: %s: COM%d: empty answer", what, port);
                return false;
            }
            // The first payload byte is the device's status. Only kStatusOk gives an answer to the
            // caller.
            if (ev.frame.payload[0] != kl::kStatusOk) {
                podrix::LogMajor("kivlink: %s: COM%d: the device refused (status %u)", what, port,
                                 static_cast<unsigned>(ev.frame.payload[0]));
                return false;
            }
            answer.assign(ev.frame.payload.begin() + 1, ev.frame.payload.end());
            return true;
        }
    }
}

// The form byte, 0 or 1, is the only difference between the two public machine-data calls. The
// answer must be exactly three strings, type, version and serial, each truncated to its field.
bool CHosuOperation::MachineInfoCall(int port, int form, MachineInfo& info, const char* what) {
    std::vector<std::uint8_t> request{static_cast<std::uint8_t>(form)}, answer;
    if (!Exchange(port, kl::kMachineInfo, request, answer, what)) return false;
    ByteReader r(answer);
    const std::string type = r.Str(), version = r.Str(), serial = r.Str();
    if (!r.AtEnd()) {
        podrix::LogMajor("kivlink: %s: COM%d: malformed machine data", what, port);
        return false;
    }
    CopyText(info.m_typeText, type);
    CopyText(info.m_version, version);
    CopyText(info.m_serial, serial);
    return true;
}

// The leading int, int and text arguments are ignored. Only `port` is used.
bool CHosuOperation::GetMachineData(int, int, const char*, int port, MachineInfo& info) {
    return MachineInfoCall(port, 0, info, "GetMachineData");
}

bool CHosuOperation::GetMachineData_New(int, int, const char*, int port, MachineInfo& info) {
    return MachineInfoCall(port, 1, info, "GetMachineData_New");
}

// The answer layout is a date-time, a U16 weight, a U16 stride and a U32 goal, with nothing after
// them. Date and time come out as "YYYY/MM/DD" and "hh:mm:ss", the shapes that SetInitData parses
// back.
bool CHosuOperation::GetInitData(int, int port, CommHosuInitInfo& info) {
    std::vector<std::uint8_t> answer;
    if (!Exchange(port, kl::kGetSettings, {}, answer, "GetInitData")) return false;
    ByteReader r(answer);
    const kl::DateTime t = kl::ReadDateTime(r);
    const int weight = static_cast<int>(r.U16());
    const int stride = static_cast<int>(r.U16());
    const int goal = static_cast<int>(r.U32());
    if (!r.AtEnd()) {
        podrix::LogMajor("kivlink: GetInitData: COM%d: malformed answer", port);
        return false;
    }
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    CopyText(info.m_date, SlashDate(t.year, t.month, t.day));
    CopyText(info.m_time, time);
    info.m_weight = weight;
    info.m_stride = stride;
    info.m_goal = goal;
    return true;
}

// An empty date or time leaves its flag clear, so the device is told which parts to set.
// IsValidDateTime still checks `t` as a whole, with kl::DateTime's defaults standing in for a part
// that was not given.
bool CHosuOperation::SetInitData(int, int port, CommHosuInitInfo info) {
    const std::string date = Text(info.m_date, sizeof info.m_date);
    const std::string time = Text(info.m_time, sizeof info.m_time);
    kl::DateTime t;
    std::uint8_t flags = 0;
    if (!date.empty()) {
        // ParseTriple checks only the shape. Whether the values form a real date and time is left
        // to IsValidDateTime below.
        if (!ParseTriple(date, '/', t.year, t.month, t.day)) {
            podrix::LogMajor("kivlink: SetInitData: COM%d: date '%s' is not YYYY/MM/DD", port,
                             date.c_str());
            return false;
        }
        flags |= kl::kSetDate;
    }
    if (!time.empty()) {
        if (!ParseTriple(time, ':', t.hour, t.minute, t.second)) {
            podrix::LogMajor("kivlink: SetInitData: COM%d: time '%s' is not hh:mm:ss", port,
                             time.c_str());
            return false;
        }
        flags |= kl::kSetTime;
    }
    if (!kl::IsValidDateTime(t)) {
        podrix::LogMajor("kivlink: SetInitData: COM%d: no such date and time '%s %s'", port,
                         date.c_str(), time.c_str());
        return false;
    }
    // Every check runs before a port is opened, so a request with an out-of-range value is never
    // sent.
    if (info.m_weight < kl::kMinWeight || info.m_weight > kl::kMaxWeight ||
        info.m_stride < kl::kMinStride || info.m_stride > kl::kMaxStride ||
        info.m_goal < kl::kMinGoal || info.m_goal > kl::kMaxGoal) {
        podrix::LogMajor(
            "kivlink: SetInitData: COM%d: weight %d, stride %d or goal %d out of range", port,
            info.m_weight, info.m_stride, info.m_goal);
        return false;
    }
    // The request is a flags byte, the date-time, a U16 weight, a U16 stride and a U32 goal. The
    // answer's content beyond its status is ignored.
    std::vector<std::uint8_t> request, answer;
    ByteWriter w(request);
    w.U8(flags);
    kl::WriteDateTime(w, t);
    w.U16(static_cast<std::uint32_t>(info.m_weight));
    w.U16(static_cast<std::uint32_t>(info.m_stride));
    w.U32(static_cast<std::uint32_t>(info.m_goal));
    return Exchange(port, kl::kSetSettings, request, answer, "SetInitData");
}

// `buffer` must hold 64 bytes. The answer is a U16 year, a U8 month and a U8 day, and any extra
// byte makes it malformed.
bool CHosuOperation::GetWarrantyDate(int, int port, char* buffer) {
    if (buffer == nullptr) return false;
    std::vector<std::uint8_t> answer;
    if (!Exchange(port, kl::kGetWarranty, {}, answer, "GetWarrantyDate")) return false;
    ByteReader r(answer);
    const int y = static_cast<int>(r.U16()), m = static_cast<int>(r.U8()),
              d = static_cast<int>(r.U8());
    if (!r.AtEnd()) {
        podrix::LogMajor("kivlink: GetWarrantyDate: COM%d: malformed answer", port);
        return false;
    }
    CopyText(buffer, 64, SlashDate(y, m, d));
    return true;
}

bool CHosuOperation::GetNorvelD1(int, int port, int& d1) {
    std::vector<std::uint8_t> answer;
    if (!Exchange(port, kl::kGetD1, {}, answer, "GetNorvelD1")) return false;
    // The answer must be exactly one byte.
    if (answer.size() != 1) {
        podrix::LogMajor("kivlink: GetNorvelD1: COM%d: malformed answer", port);
        return false;
    }
    d1 = answer[0];
    return true;
}

bool CHosuOperation::SetNorvelD1(int, int port, int d1) {
    // The range is 0 to 255 because the value travels as a single byte.
    if (d1 < 0 || d1 > 255) {
        podrix::LogMajor("kivlink: SetNorvelD1: COM%d: value %d out of range", port, d1);
        return false;
    }
    std::vector<std::uint8_t> answer;
    return Exchange(port, kl::kSetD1, {static_cast<std::uint8_t>(d1)}, answer, "SetNorvelD1");
}

// The struct is cleared first, then the hours are stored as decimal text. Each target is clamped
// to 0x7FFFFFFF, so a U32 above INT_MAX does not turn negative in the int field.
bool CHosuOperation::GetDay3Night4(int, int port, DAY3NIGHT4& targets) {
    std::vector<std::uint8_t> answer;
    if (!Exchange(port, kl::kGetTargets, {}, answer, "GetDay3Night4")) return false;
    ByteReader r(answer);
    const kl::Targets t = kl::ReadTargets(r);
    if (!r.AtEnd()) {
        podrix::LogMajor("kivlink: GetDay3Night4: COM%d: malformed answer", port);
        return false;
    }
    targets = DAY3NIGHT4{};
    CopyText(targets.m_morningStart, std::to_string(t.morningStart));
    CopyText(targets.m_morningLast, std::to_string(t.morningLast));
    targets.m_morningTarget =
        static_cast<int>(std::min<std::uint32_t>(t.morningTarget, 0x7FFFFFFF));
    CopyText(targets.m_eveningStart, std::to_string(t.eveningStart));
    CopyText(targets.m_eveningLast, std::to_string(t.eveningLast));
    targets.m_eveningTarget =
        static_cast<int>(std::min<std::uint32_t>(t.eveningTarget, 0x7FFFFFFF));
    return true;
}

// This reverses GetDay3Night4: it takes the leading number of each hour text, read within 64
// characters, and sends the targets as U32. That is why negative targets are refused.
bool CHosuOperation::SetDay3Night4(int, int port, DAY3NIGHT4 targets) {
    kl::Targets t;
    const std::string ms = Text(targets.m_morningStart, 64), ml = Text(targets.m_morningLast, 64),
                      es = Text(targets.m_eveningStart, 64), el = Text(targets.m_eveningLast, 64);
    if (!LeadingNumber(ms, t.morningStart) || !LeadingNumber(ml, t.morningLast) ||
        !LeadingNumber(es, t.eveningStart) || !LeadingNumber(el, t.eveningLast) ||
        targets.m_morningTarget < 0 || targets.m_eveningTarget < 0) {
        podrix::LogMajor(
            "kivlink: SetDay3Night4: COM%d: hours '%s'-'%s', '%s'-'%s' or targets "
            "%d, %d are not numbers",
            port, ms.c_str(), ml.c_str(), es.c_str(), el.c_str(), targets.m_morningTarget,
            targets.m_eveningTarget);
        return false;
    }
    t.morningTarget = static_cast<std::uint32_t>(targets.m_morningTarget);
    t.eveningTarget = static_cast<std::uint32_t>(targets.m_eveningTarget);
    // TargetsInRange decides the allowed values. The log message reports only the four hours.
    if (!kl::TargetsInRange(t)) {
        podrix::LogMajor("kivlink: SetDay3Night4: COM%d: hours %d-%d, %d-%d out of range", port,
                         t.morningStart, t.morningLast, t.eveningStart, t.eveningLast);
        return false;
    }
    std::vector<std::uint8_t> request, answer;
    ByteWriter w(request);
    kl::WriteTargets(w, t);
    return Exchange(port, kl::kSetTargets, request, answer, "SetDay3Night4");
}

// The request is empty and only the status of the answer is checked, the same as in SaveDayData.
bool CHosuOperation::SaveHourData(int, int port) {
    std::vector<std::uint8_t> answer;
    return Exchange(port, kl::kCloseHour, {}, answer, "SaveHourData");
}

bool CHosuOperation::SaveDayData(int, int port) {
    std::vector<std::uint8_t> answer;
    return Exchange(port, kl::kCloseDay, {}, answer, "SaveDayData");
}

// Collects one READ_RECORDS answer. Only a run of consecutive records starting at part.first is
// kept; after a gap (a damaged frame, an undecodable block or a number that does not follow on),
// later blocks only raise part.highest. It returns kEnded at the end frame. It returns kBroken
// when the device was heard but went quiet, sent a NAK or sent a malformed end frame. It returns
// kFailed on silence from the start, a vanished device, the call deadline or a refusal.
CHosuOperation::StreamEnd CHosuOperation::ReceiveStream(SerialLink& link, std::uint8_t seq,
                                                        std::uint8_t kind,
                                                        std::int64_t callDeadline,
                                                        StreamPart& part) {
    FrameDecoder decoder;
    std::vector<FrameDecoder::Event> events;
    std::uint8_t buffer[4096];
    std::int64_t lastActivity = link.NowMs();
    bool anyByte = false;    // the device is there: a break is worth resuming
    bool runClosed = false;  // the run met a gap: later blocks are counted, not kept
    // The number of records kept in the run so far, for the kind being read.
    auto runSize = [&] { return kind == kl::kKindDays ? part.days.size() : part.hours.size(); };
    for (;;) {
        const std::int64_t now = link.NowMs();
        const std::int64_t limit = std::min<std::int64_t>(
            callDeadline, lastActivity + (anyByte ? m_timeouts.gapMs : m_timeouts.answerMs));
        if (now >= limit) {
            // Silence before anything arrived is a dead or absent device: no point resuming.
            return (anyByte && now < callDeadline) ? StreamEnd::kBroken : StreamEnd::kFailed;
        }
        std::size_t got = 0;
        const ReadResult r = link.Read(buffer, sizeof buffer, static_cast<int>(limit - now), got);
        if (r == ReadResult::kGone) return StreamEnd::kFailed;
        if (r == ReadResult::kTimeout) continue;
        m_bytesReceived += got;
        anyByte = true;
        lastActivity = link.NowMs();
        events.clear();
        decoder.Feed(buffer, got, events);
        for (FrameDecoder::Event& ev : events) {
            if (ev.bad) {
                // A damaged frame may be a block of this answer: the run cannot go on past it.
                // Keep reading, the end frame still tells where the answer started.
                if (runSize() > 0) runClosed = true;
                continue;
            }
            // Frames of other sequences are skipped, including late blocks from an earlier attempt
            // of the same read.
            if (ev.frame.sequence != seq) continue;
            // A NAK means the device received a damaged request. Returning kBroken makes
            // ReadRecords send the request again.
            if (ev.frame.command == kl::kNak) return StreamEnd::kBroken;
            if (ev.frame.command == kl::kBlock) {
                std::vector<DayRecord> d;
                std::vector<HourRecord> h;
                const bool ok = kind == kl::kKindDays ? kl::DecodeDayBlock(ev.frame.payload, d)
                                                      : kl::DecodeHourBlock(ev.frame.payload, h);
                if (!ok) {
                    if (runSize() > 0) runClosed = true;
                    continue;
                }
                // A successful block decode yields at least one record, which the fuzzer checks,
                // so front() and back() have an element.
                const std::int64_t first =
                    kind == kl::kKindDays ? d.front().number : h.front().number;
                const std::int64_t last = kind == kl::kKindDays ? d.back().number : h.back().number;
                // Blocks past a gap still raise `highest`. AnswerStart uses it to tell whether the
                // newest record arrived.
                part.highest = std::max(part.highest, last);
                if (runClosed) continue;
                if (runSize() == 0) {
                    part.first = first;
                } else if (first != part.first + static_cast<std::int64_t>(runSize())) {
                    runClosed = true;  // a block went missing before this one
                    continue;
                }
                if (kind == kl::kKindDays) {
                    part.days.insert(part.days.end(), d.begin(), d.end());
                } else {
                    part.hours.insert(part.hours.end(), h.begin(), h.end());
                }
                continue;
            }
            if (ev.frame.command == kl::AnswerOf(kl::kReadRecords)) {
                ByteReader rd(ev.frame.payload);
                // The end frame holds a U8 status, a U16 record count, an I32 newest number and,
                // optionally, the named anchor.
                const std::uint32_t status = rd.U8();
                const std::uint32_t count = rd.U16();
                const std::int32_t newest = rd.I32();
                // A refusal ends the read for good. A truncated end frame is kBroken, so the
                // request is repeated.
                if (status != kl::kStatusOk) return StreamEnd::kFailed;
                if (!rd.Ok()) return StreamEnd::kBroken;
                if (rd.Remaining() > 0) {
                    // The anchor the request named, laid out as a block of one record.
                    const std::vector<std::uint8_t> anchor(
                        ev.frame.payload.end() - static_cast<std::ptrdiff_t>(rd.Remaining()),
                        ev.frame.payload.end());
                    const bool ok = kind == kl::kKindDays
                                        ? kl::DecodeDayBlock(anchor, part.anchorDay)
                                        : kl::DecodeHourBlock(anchor, part.anchorHour);
                    // Only the vector for this kind is filled, so the sum is that vector's size,
                    // and it must be exactly one record.
                    if (!ok || part.anchorDay.size() + part.anchorHour.size() != 1)
                        return StreamEnd::kBroken;
                }
                part.ended = true;
                // The count is the number of records the device says this answer held. ReadRecords
                // compares it with the run to judge completeness.
                part.count = count;
                part.newest = newest;
                return StreamEnd::kEnded;
            }
        }
    }
}

namespace {

// The number of the first record an answer to READ_RECORDS (after `from`, at most `want`)
// holds, or -1 when what arrived does not tell. The records of an answer are consecutive, so
// its start is known when its first block is the one asked for, when it ran up to the newest
// record (fewer than `want`, or the newest arrived), or when every record of it arrived.
std::int64_t AnswerStart(std::int64_t from, int want, std::int64_t first, std::size_t run,
                         std::int64_t highest, bool ended, std::uint32_t count,
                         std::int64_t newest) {
    // For example, with from 100 a first block numbered 101 places the answer directly.
    if (run > 0 && first == from + 1) return first;
    // Without an end frame, or when it reports an empty answer, the other tests have nothing to
    // work from.
    if (!ended || count == 0) return -1;
    // The answer reached the newest record, so it counts back from there. For example, with want
    // 50, count 20 and newest 130, the answer started at 111.
    if (count < static_cast<std::uint32_t>(want) || (newest >= 0 && highest == newest))
        return newest - static_cast<std::int64_t>(count) + 1;
    // Every record arrived, so the first kept one is the start even when the device chose it, as
    // on a read of everything that begins at its oldest record.
    if (run == count) return first;
    return -1;
}

}  // namespace

// All attempts share one link and one call deadline. Records are appended to `days` or `hours`,
// matching `kind`, until `max` are held or the device has nothing more.
bool CHosuOperation::ReadRecords(int port, std::uint8_t kind, std::int64_t after, int max,
                                 std::vector<DayRecord>& days, std::vector<HourRecord>& hours,
                                 Anchor& anchor) {
    const char* what = "GetDataNew";
    auto link = Open(port, what);
    if (!link) return false;
    const std::int64_t callDeadline = link->NowMs() + m_timeouts.callMs;
    auto have = [&] { return kind == kl::kKindDays ? days.size() : hours.size(); };
    // `from` is the next request's `after`. Until a record is kept the device decides where
    // the read starts (the oldest it keeps, or all when `after` is beyond its newest); from
    // then on every answer must start exactly at from + 1, the first missing number.
    std::int64_t from = after;
    for (int attempt = 0; attempt <= kMaxResumes; ++attempt) {
        // This also ends a loop whose previous attempt filled the quota without being complete.
        if (have() >= static_cast<std::size_t>(max)) return true;
        const int want = max - static_cast<int>(have());
        std::vector<std::uint8_t> request;
        ByteWriter w(request);
        w.U8(kind);
        w.I32(static_cast<std::int32_t>(from));
        // `want` shrinks on each resume by the number of records already held, so the total never
        // exceeds `max`.
        w.U16(static_cast<std::uint32_t>(want));
        // Named on every request of the call until an end frame has carried it.
        if (anchor.number >= 0 && !anchor.Found()) w.I32(static_cast<std::int32_t>(anchor.number));
        const std::uint8_t seq = NextSequence();
        if (!SendRequest(*link, kl::kReadRecords, seq, request)) {
            podrix::LogMajor("kivlink: %s: COM%d: cannot write the request", what, port);
            return false;
        }
        StreamPart part;
        // A kBroken answer falls through here, so its usable part is still kept and the read
        // resumes after it.
        if (ReceiveStream(*link, seq, kind, callDeadline, part) == StreamEnd::kFailed) {
            podrix::LogMajor("kivlink: %s: COM%d: no complete answer (kind %d, after %lld)", what,
                             port, kind, static_cast<long long>(from));
            return false;
        }
        // Only the record asked for is an anchor; any other is ignored.
        const std::int64_t carried = !part.anchorDay.empty()    ? part.anchorDay[0].number
                                     : !part.anchorHour.empty() ? part.anchorHour[0].number
                                                                : -1;
        // The anchor is taken once. After that the request stops naming it, and a later carried
        // anchor is ignored.
        if (anchor.number >= 0 && !anchor.Found() && carried == anchor.number) {
            anchor.day = std::move(part.anchorDay);
            anchor.hour = std::move(part.anchorHour);
        }
        const std::size_t run = kind == kl::kKindDays ? part.days.size() : part.hours.size();
        // Complete means the end frame arrived and every record it reports was kept.
        const bool complete = part.ended && run == part.count;
        if (complete && run == 0) return true;  // nothing (more) after `from`
        const std::int64_t start = AnswerStart(from, want, part.first, run, part.highest,
                                               part.ended, part.count, part.newest);
        // Once records are held, an answer starting past from + 1 means the device no longer has
        // the records in between. For example, with from 150 and start 160, records 151 to 159
        // would be missing, so the read fails rather than leave a hole.
        if (start >= 0 && have() > 0 && start != from + 1) {
            podrix::LogMajor(
                "kivlink: %s: COM%d: answer after %lld starts at record %lld: records are "
                "missing on the device",
                what, port, static_cast<long long>(from), static_cast<long long>(start));
            return false;
        }
        if (start >= 0) {
            if (run > 0 && part.first == start) {
                // The run is trimmed to `want`, and `from` moves to the last kept number. For
                // example, with want 30 and a run of 40, 30 records are kept.
                const std::size_t room = static_cast<std::size_t>(want);
                if (kind == kl::kKindDays) {
                    days.insert(days.end(), part.days.begin(),
                                part.days.begin() + std::min(room, run));
                    from = days.back().number;
                } else {
                    hours.insert(hours.end(), part.hours.begin(),
                                 part.hours.begin() + std::min(room, run));
                    from = hours.back().number;
                }
                if (complete) return true;
            } else {
                from = start - 1;  // its first blocks were lost: ask again from its start
            }
        }
        // Without a known start nothing of this answer can be placed: the same request again.
        podrix::LogMajor(
            "kivlink: %s: COM%d: stream broken after %zu records, resuming after record %lld", what,
            port, have(), static_cast<long long>(from));
    }
    // The records gathered so far are not handed on, because ReadInto fills nothing when this
    // returns false.
    podrix::LogMajor("kivlink: %s: COM%d: gave up after %d resumes", what, port, kMaxResumes);
    return false;
}

// The capacity follows the kind. Any kind other than days gets the hour capacity, and ReadInto
// then refuses a kind that is neither.
bool CHosuOperation::GetDataNew(const char* serial, int port, CommhosuInfo* records, int& count,
                                int kind, int& lastNumber, char* lastTime, const char* startTime,
                                const char* initDateTime, const char* modelName) {
    const int capacity = kind == kKindDays ? kMaxDayRecords : kMaxHourRecords;
    return GetDataNew(serial, port, records, capacity, count, kind, lastNumber, lastTime, startTime,
                      initDateTime, modelName);
}

// `none` keeps the number -1, so no anchor is requested and anchorFound ends up false.
bool CHosuOperation::GetDataNew(const char* serial, int port, CommhosuInfo* records, int capacity,
                                int& count, int kind, int& lastNumber, char* lastTime,
                                const char* startTime, const char* initDateTime,
                                const char* modelName) {
    CommhosuInfo anchor;
    bool anchorFound = false;
    Anchor none;
    return ReadInto(serial, port, records, capacity, count, kind, lastNumber, lastTime, startTime,
                    initDateTime, modelName, none, anchor, anchorFound);
}

// `lastNumber` serves both as the point to read after and as the anchor to ask for, so the end
// frame can carry the record `lastNumber` itself names.
bool CHosuOperation::GetDataNew(const char* serial, int port, CommhosuInfo* records, int capacity,
                                int& count, int kind, int& lastNumber, char* lastTime,
                                const char* startTime, const char* initDateTime,
                                const char* modelName, CommhosuInfo& anchor, bool& anchorFound) {
    Anchor asked;
    asked.number = lastNumber < 0 ? -1 : lastNumber;
    return ReadInto(serial, port, records, capacity, count, kind, lastNumber, lastTime, startTime,
                    initDateTime, modelName, asked, anchor, anchorFound);
}

namespace {

// A record as the callers of GetDataNew get it; `date` receives its "YYYYMMDD".
void FillDay(const DayRecord& d, CommhosuInfo& r, std::string& date) {
    // The preset runs first, so the fields a day record does not set keep PresetCommhosuInfo's
    // values. The values in hundredths become floats, for example calories100 12345 gives 123.45.
    PresetCommhosuInfo(r);
    int y, m, dd;
    kl::CivilFromDays(d.date, y, m, dd);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, dd);
    date = text;
    CopyText(r.m_date, date);
    CopyText(r.m_time, "00:00:00");
    r.m_int9DayNumber = static_cast<int>(d.number);
    r.m_int10StepNumber = static_cast<int>(d.steps);
    r.m_int11WalkDistance = static_cast<int>(d.distance);
    r.m_int12WalkTime = static_cast<int>(d.minutes);
    r.m_calorieConsumed = static_cast<float>(d.calories100) / 100.0f;
    r.m_fatConsumed = static_cast<float>(d.fat100) / 100.0f;
    r.m_exerciseAmount = static_cast<float>(d.exercise100) / 100.0f;
}

void FillHour(const HourRecord& h, CommhosuInfo& r, std::string& date) {
    PresetCommhosuInfo(r);
    int y, m, dd;
    // `stamp` counts hours on the same day scale that CivilFromDays reads, so stamp / 24 is the
    // day and stamp % 24 the hour. For example, stamp 49 is day 2 at "01:00:00".
    kl::CivilFromDays(h.stamp / 24, y, m, dd);
    char text[16], time[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, dd);
    std::snprintf(time, sizeof time, "%02d:00:00", static_cast<int>(h.stamp % 24));
    date = text;
    CopyText(r.m_date, date);
    CopyText(r.m_time, time);
    r.m_int7HourValue1 = static_cast<int>(h.steps);
    r.m_int8HourValue2 = static_cast<int>(h.brisk);
    r.m_int3HourValue3 = static_cast<int>(h.minutes);
    r.m_int4HourValue4 = static_cast<int>(h.calories);
    r.m_int5HourNumber = static_cast<int>(h.number);
}

}  // namespace

bool CHosuOperation::ReadInto(const char* serial, int port, CommhosuInfo* records, int capacity,
                              int& count, int kind, int& lastNumber, char* lastTime,
                              const char* startTime, const char* initDateTime,
                              const char* modelName, Anchor& asked, CommhosuInfo& anchor,
                              bool& anchorFound) {
    anchorFound = false;
    // Bad arguments are refused before any port is opened, and `count`, `lastNumber` and
    // `lastTime` are left untouched.
    if (records == nullptr || capacity <= 0 || (kind != kKindDays && kind != kKindHours)) {
        podrix::LogMajor("kivlink: GetDataNew: COM%d: bad arguments (kind %d, capacity %d)", port,
                         kind, capacity);
        return false;
    }
    // Capping `max` at `capacity` keeps every write within the caller's array, because `n` never
    // exceeds the number of records read.
    const int max = std::min(capacity, kind == kKindDays ? kMaxDayRecords : kMaxHourRecords);
    podrix::LogInfo(
        "kivlink: GetDataNew COM%d kind %d after %d (serial %s, model %s, from %s, "
        "init %s)",
        port, kind, lastNumber, Safe(serial), Safe(modelName), Safe(startTime), Safe(initDateTime));
    std::vector<DayRecord> days;
    std::vector<HourRecord> hours;
    // Any negative `lastNumber` becomes -1, which leaves the device to decide where the read
    // starts.
    const std::int64_t after = lastNumber < 0 ? -1 : lastNumber;
    // On failure the outputs other than anchorFound keep their old values.
    if (!ReadRecords(port, static_cast<std::uint8_t>(kind), after, max, days, hours, asked))
        return false;

    int n = 0;
    std::int64_t newest = -1;
    std::string newestDate, date;
    if (kind == kKindDays) {
        for (const DayRecord& d : days) {
            FillDay(d, records[n++], date);
            newest = d.number;
            newestDate = date;
        }
        if (!asked.day.empty()) {
            FillDay(asked.day.front(), anchor, date);
            anchorFound = true;
            // When no new record arrived but the anchor did, the last number and time come from
            // the anchor. The number stays as asked, but `lastTime` gets the anchor's date.
            if (n == 0) newest = asked.day.front().number, newestDate = date;
        }
    } else {
        for (const HourRecord& h : hours) {
            FillHour(h, records[n++], date);
            newest = h.number;
            newestDate = date;
        }
        if (!asked.hour.empty()) {
            FillHour(asked.hour.front(), anchor, date);
            anchorFound = true;
            if (n == 0) newest = asked.hour.front().number, newestDate = date;
        }
    }
    count = n;
    // When nothing was read and no anchor came back, `lastNumber` and `lastTime` stay as the
    // caller passed them. `lastTime` must hold 32 bytes.
    if (newest >= 0) {
        lastNumber = static_cast<int>(newest);
        if (lastTime != nullptr) CopyText(lastTime, 32, newestDate);
    }
    podrix::LogInfo("kivlink: GetDataNew COM%d kind %d: %d records, last %d%s", port, kind, n,
                    lastNumber,
                    asked.number < 0 ? "" : (anchorFound ? ", anchor held" : ", anchor not held"));
    return true;
}
