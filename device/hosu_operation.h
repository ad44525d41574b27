// CHosuOperation: the device library kivlink's one class. A caller creates one for a task and
// destroys it afterwards; every call opens the port (its number is the text after "COM"),
// exchanges frames (docs/kivlink-protocol.md) and closes it again, and returns true on success.
// A false always leaves a log line saying what failed on which port. Every wait is bounded by
// the time-outs below; a call never hangs on a silent or vanished device.
//
// Thread safety: one thread per object; different objects may run on different threads (the
// port lock makes a second concurrent user of the same port fail cleanly).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/kivlink_codec.h"
#include "device/kivlink_records.h"
#include "device/serial_link.h"

struct KivlinkTimeouts {
    int answerMs = 1000;  // first byte of an answer
    int gapMs = 500;      // between bytes and frames of an answer
    int callMs = 20000;   // a whole call
};

class CHosuOperation {
public:
    // Opens the link for a port number; the default goes through the platform's port table.
    using LinkOpener = std::function<std::unique_ptr<podrix::kivlink::SerialLink>(int port)>;

    static constexpr int kMaxDayRecords = 35;
    static constexpr int kMaxHourRecords = 3000;
    static constexpr int kKindHours = 0;
    static constexpr int kKindDays = 1;

    CHosuOperation();
    explicit CHosuOperation(LinkOpener opener);
    CHosuOperation(const CHosuOperation&) = delete;
    CHosuOperation& operator=(const CHosuOperation&) = delete;

    void SetTimeouts(const KivlinkTimeouts& timeouts) { m_timeouts = timeouts; }

    // Type text, version and serial in its older form (no leading "0").
    bool GetMachineData(int user, int kind, const char* family, int port, MachineInfo& info);
    // The same with the serial in its current form.
    bool GetMachineData_New(int user, int kind, const char* family, int port, MachineInfo& info);
    // Clock as "YYYY/MM/DD" and "hh:mm:ss", weight, stride, goal.
    bool GetInitData(int user, int port, CommHosuInitInfo& info);
    // Writes weight, stride and goal, and the clock halves whose texts are not empty. False
    // without touching the device when a text is not a valid date or time or a value is out
    // of range.
    bool SetInitData(int user, int port, CommHosuInitInfo info);
    // REQUIRES: buffer holds 64 chars. "YYYY/MM/DD".
    bool GetWarrantyDate(int user, int port, char* buffer);
    bool GetNorvelD1(int user, int port, int& d1);
    bool SetNorvelD1(int user, int port, int d1);
    bool GetDay3Night4(int user, int port, DAY3NIGHT4& targets);
    bool SetDay3Night4(int user, int port, DAY3NIGHT4 targets);
    // Close the open hour record, or the open day record (and its hour), at once.
    bool SaveHourData(int user, int port);
    bool SaveDayData(int user, int port);

    // Records of `kind` (1 days, 0 hours) numbered after lastNumber (-1: all), oldest first.
    // REQUIRES: records holds 35 (days) or 3000 (hours) entries; lastTime holds 32 chars.
    // On success: count = records filled, lastNumber and lastTime = number and "YYYYMMDD" of
    // the newest one (unchanged when none came back). serial, startTime, initDateTime and
    // modelName are logged only. May be null.
    bool GetDataNew(const char* serial, int port, CommhosuInfo* records, int& count, int kind,
                    int& lastNumber, char* lastTime, const char* startTime,
                    const char* initDateTime, const char* modelName);
    // The same with an explicit capacity of `records`.
    bool GetDataNew(const char* serial, int port, CommhosuInfo* records, int capacity, int& count,
                    int kind, int& lastNumber, char* lastTime, const char* startTime,
                    const char* initDateTime, const char* modelName);
    // The same, and the record numbered lastNumber as the device holds it (the anchor), so the
    // caller can check that the device still holds the record the last upload ended with.
    // anchorFound is false when lastNumber is -1 or the device does not hold that record. The
    // anchor counts as returned for lastNumber and lastTime: with no newer record they become
    // its number and date. It is never one of `records`.
    bool GetDataNew(const char* serial, int port, CommhosuInfo* records, int capacity, int& count,
                    int kind, int& lastNumber, char* lastTime, const char* startTime,
                    const char* initDateTime, const char* modelName, CommhosuInfo& anchor,
                    bool& anchorFound);

    // Bytes this object wrote and read so far (for the benchmark and the log).
    std::uint64_t BytesSent() const { return m_bytesSent; }
    std::uint64_t BytesReceived() const { return m_bytesReceived; }

private:
    // How one answer to READ_RECORDS ended: its end frame arrived (whatever went missing
    // before it), it broke off (worth asking again), or the device is gone or refused.
    enum class StreamEnd { kEnded, kBroken, kFailed };
    // What arrived of one answer: the consecutive records from its first good block up to the
    // first gap (the run), the highest number seen in any block, and its end frame's values.
    struct StreamPart {
        std::vector<podrix::kivlink::DayRecord> days;
        std::vector<podrix::kivlink::HourRecord> hours;
        std::int64_t first = -1;    // number of the run's first record
        std::int64_t highest = -1;  // highest record number in any good block
        bool ended = false;         // the end frame arrived
        std::uint32_t count = 0;    // records the device sent, from the end frame
        std::int64_t newest = -1;   // the device's newest number, from the end frame
        std::vector<podrix::kivlink::DayRecord> anchorDay;  // the anchor the end frame carried
        std::vector<podrix::kivlink::HourRecord> anchorHour;
    };
    // The anchor of a record read: asked for by number, kept once an end frame carried it.
    struct Anchor {
        std::int64_t number = -1;  // -1: none asked for
        std::vector<podrix::kivlink::DayRecord> day;
        std::vector<podrix::kivlink::HourRecord> hour;
        bool Found() const { return !day.empty() || !hour.empty(); }
    };

    std::unique_ptr<podrix::kivlink::SerialLink> Open(int port, const char* what);
    bool Exchange(int port, std::uint8_t command, const std::vector<std::uint8_t>& request,
                  std::vector<std::uint8_t>& answer, const char* what);
    bool SendRequest(podrix::kivlink::SerialLink& link, std::uint8_t command, std::uint8_t seq,
                     const std::vector<std::uint8_t>& request);
    bool MachineInfoCall(int port, int form, MachineInfo& info, const char* what);
    bool ReadRecords(int port, std::uint8_t kind, std::int64_t after, int max,
                     std::vector<podrix::kivlink::DayRecord>& days,
                     std::vector<podrix::kivlink::HourRecord>& hours, Anchor& anchor);
    bool ReadInto(const char* serial, int port, CommhosuInfo* records, int capacity, int& count,
                  int kind, int& lastNumber, char* lastTime, const char* startTime,
                  const char* initDateTime, const char* modelName, Anchor& asked,
                  CommhosuInfo& anchor, bool& anchorFound);
    StreamEnd ReceiveStream(podrix::kivlink::SerialLink& link, std::uint8_t seq, std::uint8_t kind,
                            std::int64_t callDeadline, StreamPart& part);
    std::uint8_t NextSequence() { return m_sequence++; }

    LinkOpener m_opener;
    KivlinkTimeouts m_timeouts;
    std::uint8_t m_sequence;
    std::uint64_t m_bytesSent = 0;
    std::uint64_t m_bytesReceived = 0;
};
