/*
 * Simulates the pedometer's side of the protocol on a byte stream. Receive runs incoming bytes
 * through a FrameDecoder, answers each sound request through Handle and sends every resulting
 * frame through Emit. Emit encodes the frame and applies the configured faults before appending
 * one chunk to the output. Handle checks the request's shape first, then whether the feature is
 * available, then ranges. It answers with the request's command plus 0x80, the same sequence and a
 * status byte leading the payload. Once an unplug fault fires, Receive and Emit do nothing.
 */
#include "device/testing/pedometer_engine.h"

#include <algorithm>

namespace podrix::sim {

using kivlink::ByteReader;
using kivlink::ByteWriter;
using kivlink::Frame;

PedometerEngine::PedometerEngine(PedometerState& state, std::uint64_t seed)
    : m_state(state), m_random(seed) {}

void PedometerEngine::SetFaults(const Faults& faults) {
    // Fault periods count frames from this call on, and the unplug limit counts bytes from here;
    // an engine already unplugged stays so.
    m_faults = faults;
    m_framesSent = 0;
    m_bytesSent = 0;
}

Frame PedometerEngine::Answer(const Frame& request, std::uint8_t status,
                              const std::vector<std::uint8_t>& payload) {
    Frame f;
    f.command = kivlink::AnswerOf(request.command);
    f.sequence = request.sequence;
    // Status first, then the command's data, so an answer payload is never empty.
    f.payload.resize(1 + payload.size());
    f.payload[0] = status;
    std::copy(payload.begin(), payload.end(), f.payload.begin() + 1);
    return f;
}

std::vector<Frame> PedometerEngine::Handle(const Frame& request) {
    ++m_requests;
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    ByteReader r(request.payload);
    auto malformed = [&] { return std::vector<Frame>{Answer(request, kivlink::kStatusMalformed)}; };
    auto ok = [&] { return std::vector<Frame>{Answer(request, kivlink::kStatusOk, out)}; };
    auto refuse = [&](std::uint8_t status) { return std::vector<Frame>{Answer(request, status)}; };
    const bool isWrite = request.command == kivlink::kSetSettings ||
                         request.command == kivlink::kSetTargets ||
                         request.command == kivlink::kSetD1;
    // Writes are refused before their payload is parsed, so even a malformed write uses up one
    // refusal.
    if (isWrite && m_faults.refuseWrites > 0) {
        --m_faults.refuseWrites;
        return refuse(kivlink::kStatusNotAvailable);
    }

    switch (request.command) {
        case kivlink::kMachineInfo: {
            const std::uint32_t form = r.U8();
            // Exactly one byte, 0 or 1; 0 asks for the older serial form. An empty payload reads 0
            // but fails AtEnd.
            if (!r.AtEnd() || form > 1) return malformed();
            w.Str(m_state.TypeText());
            w.Str(m_state.Version());
            w.Str(form == 0 ? m_state.OlderSerial() : m_state.Serial());
            return ok();
        }
        case kivlink::kGetSettings: {
            if (!r.AtEnd()) return malformed();
            kivlink::WriteDateTime(w, m_state.Now());
            w.U16(static_cast<std::uint32_t>(m_state.Weight()));
            w.U16(static_cast<std::uint32_t>(m_state.Stride()));
            w.U32(static_cast<std::uint32_t>(m_state.Goal()));
            return ok();
        }
        case kivlink::kSetSettings: {
            // Layout: flags, date-time, weight U16, stride U16, goal U32; a missing or extra byte
            // makes the request malformed.
            const std::uint32_t flags = r.U8();
            kivlink::DateTime t = kivlink::ReadDateTime(r);
            const int weight = static_cast<int>(r.U16()), stride = static_cast<int>(r.U16());
            const std::uint32_t goal = r.U32();
            if (!r.AtEnd() || flags > 3) return malformed();
            // Fields not being set are not checked: a date-only write may carry any time.
            kivlink::DateTime check = t;
            // The placeholders form a valid date and time, so only the halves being set can fail
            // the check; t itself goes to Set unchanged.
            if (!(flags & kivlink::kSetDate)) check.year = 2000, check.month = 1, check.day = 1;
            if (!(flags & kivlink::kSetTime)) check.hour = 0, check.minute = 0, check.second = 0;
            // Weight and stride arrive as 16 bits, so values up to 65535 reach this check; weight
            // 301 is out of range, not malformed.
            if (!kivlink::IsValidDateTime(check) || weight < kivlink::kMinWeight ||
                weight > kivlink::kMaxWeight || stride < kivlink::kMinStride ||
                stride > kivlink::kMaxStride ||
                goal < static_cast<std::uint32_t>(kivlink::kMinGoal) ||
                goal > static_cast<std::uint32_t>(kivlink::kMaxGoal))
                return refuse(kivlink::kStatusOutOfRange);
            m_state.Set(static_cast<std::uint8_t>(flags), t, weight, stride,
                        static_cast<int>(goal));
            return ok();
        }
        case kivlink::kGetWarranty: {
            if (!r.AtEnd()) return malformed();
            if (!m_state.HasWarranty()) return refuse(kivlink::kStatusNotAvailable);
            const kivlink::DateTime d = m_state.Warranty();
            w.U16(static_cast<std::uint32_t>(d.year));
            w.U8(static_cast<std::uint32_t>(d.month));
            w.U8(static_cast<std::uint32_t>(d.day));
            return ok();
        }
        case kivlink::kGetD1:
        case kivlink::kSetD1: {
            const bool set = request.command == kivlink::kSetD1;
            // Only SetD1 carries a byte; shape is checked before availability, so a bad request is
            // malformed even on a model without D1.
            const std::uint32_t value = set ? r.U8() : 0;
            if (!r.AtEnd()) return malformed();
            if (!m_state.HasD1()) return refuse(kivlink::kStatusNotAvailable);
            if (set) {
                m_state.SetD1(static_cast<int>(value));
            } else {
                w.U8(static_cast<std::uint32_t>(m_state.D1()));
            }
            return ok();
        }
        case kivlink::kGetTargets:
        case kivlink::kSetTargets: {
            const bool set = request.command == kivlink::kSetTargets;
            kivlink::Targets t;
            if (set) t = kivlink::ReadTargets(r);
            if (!r.AtEnd()) return malformed();
            if (!m_state.HasTargets()) return refuse(kivlink::kStatusNotAvailable);
            if (set) {
                // Ranges are checked after availability: a model without targets answers
                // kStatusNotAvailable to any well-formed set.
                if (!kivlink::TargetsInRange(t)) return refuse(kivlink::kStatusOutOfRange);
                m_state.SetTargets(t);
            } else {
                kivlink::WriteTargets(w, m_state.Targets());
            }
            return ok();
        }
        case kivlink::kCloseHour:
        case kivlink::kCloseDay: {
            if (!r.AtEnd()) return malformed();
            const std::int64_t n = request.command == kivlink::kCloseHour ? m_state.CloseHourNow()
                                                                          : m_state.CloseDayNow();
            w.I32(static_cast<std::int32_t>(n));
            return ok();
        }
        case kivlink::kReadRecords: {
            const std::uint32_t kind = r.U8();
            const std::int32_t after = r.I32();
            const std::uint32_t max = r.U16();
            // An optional anchor: the host names a record it knows, the end frame carries it.
            const bool withAnchor = r.Remaining() == 4;
            const std::int32_t anchor = withAnchor ? r.I32() : -1;
            if (!r.AtEnd() || kind > 1) return malformed();
            std::vector<std::vector<std::uint8_t>> blocks;
            std::vector<std::uint8_t> anchorBlock;
            std::size_t count = 0;
            std::int64_t newest;
            if (kind == kivlink::kKindDays) {
                auto days = m_state.DaysAfter(after, max);
                count = days.size();
                blocks = kivlink::EncodeDayBlocks(days);
                newest = m_state.NewestDayNumber();
                // A held anchor record is encoded as its own one-record block and travels in the
                // end answer, not in the streamed blocks.
                if (auto held = m_state.Day(anchor)) {
                    anchorBlock = kivlink::EncodeDayBlocks({*held}).front();
                }
            } else {
                auto hours = m_state.HoursAfter(after, max);
                count = hours.size();
                blocks = kivlink::EncodeHourBlocks(hours);
                newest = m_state.NewestHourNumber();
                if (auto held = m_state.Hour(anchor)) {
                    anchorBlock = kivlink::EncodeHourBlocks({*held}).front();
                }
            }
            std::vector<Frame> frames;
            // Block frames reuse the request's sequence and come before the closing answer, which
            // marks the end of the stream.
            for (auto& b : blocks)
                frames.push_back(Frame{kivlink::kBlock, request.sequence, std::move(b)});
            // End answer: status, record count U16, newest number I32, then the anchor block's
            // bytes if any.
            w.U16(static_cast<std::uint32_t>(count));
            w.I32(static_cast<std::int32_t>(newest));
            out.insert(out.end(), anchorBlock.begin(), anchorBlock.end());
            frames.push_back(Answer(request, kivlink::kStatusOk, out));
            return frames;
        }
        default:
            return refuse(kivlink::kStatusUnknownCommand);
    }
}

void PedometerEngine::Emit(const Frame& frame, EngineOutput& out) {
    if (m_unplugged) return;
    ++m_framesSent;
    // All faults share one frame counter that is advanced before the drop: dropEvery 3 removes
    // frames 3, 6 and 9, and faults with equal periods hit the same frames.
    auto every = [&](int n) { return n > 0 && m_framesSent % static_cast<std::uint64_t>(n) == 0; };
    std::vector<std::uint8_t> bytes =
        kivlink::EncodeFrame(frame.command, frame.sequence, frame.payload);
    if (every(m_faults.dropEvery)) return;
    if (every(m_faults.overlongEvery)) {
        // Length 0xFFFF with a recomputed header check: the decoder's check passes and its length
        // test rejects the header.
        bytes[1] = 0xFF;
        bytes[2] = 0xFF;
        bytes[5] = kivlink::Crc8(bytes.data() + 1, 4);  // a sound header with a length too large
    }
    if (every(m_faults.garbleEvery)) {
        // Index 0 is never picked, so the start byte survives; an XOR value of 1 to 255 always
        // changes the byte.
        std::uniform_int_distribution<std::size_t> pick(1, bytes.size() - 1);
        bytes[pick(m_random)] ^= static_cast<std::uint8_t>(1 + m_random() % 255);
    }
    if (every(m_faults.truncateEvery)) bytes.resize(bytes.size() / 2);
    OutChunk chunk;
    if (every(m_faults.slowEvery)) chunk.delayMs = m_faults.slowMs;
    // Noise comes before the frame within the chunk; the repeat copies only the frame bytes.
    if (every(m_faults.noiseEvery)) {
        for (int i = 0; i < m_faults.noiseBytes; ++i)
            chunk.bytes.push_back(static_cast<std::uint8_t>(m_random()));
    }
    chunk.bytes.insert(chunk.bytes.end(), bytes.begin(), bytes.end());
    if (every(m_faults.repeatEvery))
        chunk.bytes.insert(chunk.bytes.end(), bytes.begin(), bytes.end());
    // With limit 20, 15 bytes sent and a 10-byte chunk, left is 5: the chunk keeps 5 bytes and out
    // reports the unplug with it.
    if (m_faults.unplugAfterBytes >= 0 &&
        m_bytesSent + chunk.bytes.size() >= static_cast<std::uint64_t>(m_faults.unplugAfterBytes)) {
        const long long left = m_faults.unplugAfterBytes - static_cast<long long>(m_bytesSent);
        chunk.bytes.resize(static_cast<std::size_t>(std::max(0LL, left)));
        m_unplugged = true;
        out.unplug = true;
    }
    m_bytesSent += chunk.bytes.size();
    out.chunks.push_back(std::move(chunk));
}

void PedometerEngine::Receive(const std::uint8_t* data, std::size_t size, EngineOutput& out) {
    // Input after unplugging is not even buffered in the decoder.
    if (m_unplugged) return;
    std::vector<kivlink::FrameDecoder::Event> events;
    m_decoder.Feed(data, size, events);
    for (const auto& ev : events) {
        // Answer codes are never requests: ignoring them keeps an echoing line from looping.
        if (ev.frame.command & 0x80) continue;
        if (ev.bad) {
            // The header was sound, so its sequence is the host's: tell it at once.
            Emit(Frame{kivlink::kNak, ev.frame.sequence, {0x01}}, out);
            continue;
        }
        // Each frame of a record read, blocks and end answer alike, goes through the faults on its
        // own.
        for (const Frame& f : Handle(ev.frame)) Emit(f, out);
    }
}

}  // namespace podrix::sim
