/*
 * Builds and parses kivlink frames. AppendFrame writes the start byte, the payload length low byte
 * first, command, sequence, a CRC-8 over those four bytes, the payload, and a CRC-16 (low byte
 * first) over everything after the start byte. FrameDecoder::Feed keeps unconsumed bytes in
 * m_buffer between calls and checks each header before waiting for its payload. It appends one
 * Event per complete frame in stream order. Reset clears the buffer but not the counters.
 */
#include "device/kivlink_frame.h"

namespace podrix::kivlink {

std::uint8_t Crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // MSB-first shift with polynomial 0x07 and a zero start value.
            crc = (crc & 0x80) ? static_cast<std::uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<std::uint8_t>(crc << 1);
        }
    }
    return crc;
}

std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // MSB-first with polynomial 0x1021 from 0xFFFF; each data byte enters the high half.
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

void AppendFrame(std::vector<std::uint8_t>& out, std::uint8_t command, std::uint8_t sequence,
                 const std::uint8_t* payload, std::size_t size) {
    const std::size_t start = out.size();
    out.push_back(kStartByte);
    out.push_back(static_cast<std::uint8_t>(size & 0xFF));
    out.push_back(static_cast<std::uint8_t>((size >> 8) & 0xFF));
    out.push_back(command);
    out.push_back(sequence);
    // The header check covers only length, command and sequence, so a header can be judged before
    // its payload arrives.
    out.push_back(Crc8(out.data() + start + 1, 4));
    if (size > 0) out.insert(out.end(), payload, payload + size);
    // 5 + size bytes from after the start byte: length, command, sequence, header check and
    // payload. A 3-byte payload gives 8 CRC bytes in an 11-byte frame.
    const std::uint16_t crc = Crc16(out.data() + start + 1, kHeaderSize - 1 + size);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
}

std::vector<std::uint8_t> EncodeFrame(std::uint8_t command, std::uint8_t sequence,
                                      const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    out.reserve(kFrameOverhead + payload.size());
    AppendFrame(out, command, sequence, payload.data(), payload.size());
    return out;
}

void FrameDecoder::Reset() {
    m_buffer.clear();
}

void FrameDecoder::Feed(const std::uint8_t* data, std::size_t size, std::vector<Event>& out) {
    if (size > 0) m_buffer.insert(m_buffer.end(), data, data + size);
    std::size_t pos = 0;
    const std::size_t end = m_buffer.size();
    const std::uint8_t* buf = m_buffer.data();
    while (pos < end) {
        if (buf[pos] != kStartByte) {
            ++m_noise;
            ++pos;
            continue;
        }
        if (end - pos < kHeaderSize) break;  // wait for the rest of the header
        const std::size_t length = buf[pos + 1] | (static_cast<std::size_t>(buf[pos + 2]) << 8);
        // Rejecting an oversized length here means a corrupt header never makes the decoder wait
        // for up to 65535 payload bytes.
        if (Crc8(buf + pos + 1, 4) != buf[pos + 5] || length > kMaxPayload) {
            ++m_badHeaders;
            ++pos;  // the start byte was noise; look again from the next byte
            continue;
        }
        const std::size_t total = kFrameOverhead + length;
        if (end - pos < total) break;  // wait for the payload
        const std::uint16_t crc = Crc16(buf + pos + 1, kHeaderSize - 1 + length);
        const std::uint16_t got = static_cast<std::uint16_t>(
            buf[pos + kHeaderSize + length] | (buf[pos + kHeaderSize + length + 1] << 8));
        Event ev;
        ev.frame.command = buf[pos + 3];
        ev.frame.sequence = buf[pos + 4];
        if (crc == got) {
            ev.frame.payload.assign(buf + pos + kHeaderSize, buf + pos + kHeaderSize + length);
            out.push_back(std::move(ev));
            pos += total;
        } else {
            // The bad event carries no payload; scanning resumes one byte on, so start bytes
            // inside the damaged frame may yield more events.
            ++m_badFrames;
            ev.bad = true;
            out.push_back(std::move(ev));
            ++pos;  // a good frame may hide inside the damaged one
        }
    }
    // Only bytes before pos are consumed; a partial header or frame stays for the next Feed.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace podrix::kivlink
