// A reading of the virtual pedometer by the reader program's own code, on a recorded line:
// the frames each way feed the frame and request decoder targets, the records the reading
// rules target, and the files the reading writes the store targets.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/podrix-fuzz-seeds/seeds.h"
#include "device/hosu_operation.h"
#include "device/kivlink_codec.h"
#include "device/kivlink_frame.h"
#include "device/testing/sim_wire.h"
#include "foundation/clock.h"
#include "foundation/codepage.h"
#include "foundation/testing/temp_dir.h"
#include "reader/com_data.h"
#include "reader/pedometer.h"
#include "store/side_files.h"

namespace podrix::seeds {
namespace {

namespace kl = podrix::kivlink;

constexpr char kFrameTarget[] = "fuzz_frame_decoder";
constexpr char kRequestTarget[] = "fuzz_request_decoder";
constexpr char kRulesTarget[] = "fuzz_reading_rules";

using Bytes = std::vector<std::uint8_t>;

// What went each way during one opening of the port (one library call).
struct Call {
    Bytes sent;
    Bytes received;
};

class RecordingLink : public kl::SerialLink {
public:
    RecordingLink(std::unique_ptr<kl::SerialLink> inner, Call& call)
        : m_inner(std::move(inner)), m_call(call) {}
    bool Write(const std::uint8_t* data, std::size_t size, int timeoutMs) override {
        m_call.sent.insert(m_call.sent.end(), data, data + size);
        return m_inner->Write(data, size, timeoutMs);
    }
    kl::ReadResult Read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs,
                        std::size_t& got) override {
        kl::ReadResult result = m_inner->Read(buffer, capacity, timeoutMs, got);
        if (result == kl::ReadResult::kData)
            m_call.received.insert(m_call.received.end(), buffer, buffer + got);
        return result;
    }
    void DiscardInput() override { m_inner->DiscardInput(); }
    std::int64_t NowMs() const override { return m_inner->NowMs(); }

private:
    std::unique_ptr<kl::SerialLink> m_inner;
    Call& m_call;
};

// The virtual pedometer of one model behind a line that records every call.
class RecordedDevice {
public:
    explicit RecordedDevice(const sim::PedometerConfig& config) : m_wire(config) {}

    CHosuOperation::LinkOpener Opener() {
        return [this](int) -> std::unique_ptr<kl::SerialLink> {
            m_calls.push_back(std::make_unique<Call>());
            return std::make_unique<RecordingLink>(m_wire.Open(), *m_calls.back());
        };
    }
    const std::vector<std::unique_ptr<Call>>& Calls() const { return m_calls; }

private:
    sim::SimWire m_wire;
    std::vector<std::unique_ptr<Call>> m_calls;
};

std::vector<kl::Frame> Frames(const Bytes& bytes) {
    kl::FrameDecoder decoder;
    std::vector<kl::FrameDecoder::Event> events;
    decoder.Feed(bytes.data(), bytes.size(), events);
    std::vector<kl::Frame> frames;
    for (auto& ev : events) {
        if (!ev.bad) frames.push_back(std::move(ev.frame));
    }
    return frames;
}

const char* CommandName(std::uint8_t command) {
    switch (command) {
        case kl::kMachineInfo:
            return "machine_info";
        case kl::kGetSettings:
            return "get_settings";
        case kl::kSetSettings:
            return "set_settings";
        case kl::kGetWarranty:
            return "get_warranty";
        case kl::kGetD1:
            return "get_d1";
        case kl::kSetD1:
            return "set_d1";
        case kl::kGetTargets:
            return "get_targets";
        case kl::kSetTargets:
            return "set_targets";
        case kl::kCloseHour:
            return "close_hour";
        case kl::kCloseDay:
            return "close_day";
        case kl::kReadRecords:
            return "read_records";
        default:
            return "other";
    }
}

// The frame decoder target's framed form (even first byte): pieces [kind][length / 4][payload],
// kind 1 an answer to whatever was asked, kind 3 a BLOCK. Only the last piece may have a length
// that is not a multiple of 4.
class FramedAnswer {
public:
    FramedAnswer() : m_bytes{0} {}
    FramedAnswer& Piece(std::uint8_t kind, const Bytes& payload) {
        if (m_closed) Fail("a framed answer piece after one of odd length");
        m_closed = payload.size() % 4 != 0;
        m_bytes.push_back(kind);
        m_bytes.push_back(static_cast<std::uint8_t>((payload.size() + 3) / 4));
        m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    const Bytes& Data() const { return m_bytes; }

private:
    Bytes m_bytes;
    bool m_closed = false;
};

constexpr std::uint8_t kAnswerPiece = 1;
constexpr std::uint8_t kBlockPiece = 3;

Bytes EndPayload(std::size_t count, std::int64_t newest) {
    Bytes payload;
    kl::ByteWriter w(payload);
    w.U8(kl::kStatusOk);
    w.U16(static_cast<std::uint32_t>(count));
    w.I32(static_cast<std::int32_t>(newest));
    return payload;
}

// The frames of every call, both ways, in the forms the two decoder targets read.
void WriteFrameSeeds(SeedFolder& folder, const std::string& model,
                     const std::vector<std::unique_ptr<Call>>& calls) {
    Bytes allRequests;
    Bytes allFramed;
    std::vector<kl::DayRecord> days;
    std::vector<kl::HourRecord> hours;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = *calls[i];
        const std::vector<kl::Frame> requests = Frames(call.sent);
        if (requests.empty()) Fail("a recorded call sent no frame");
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%s_%02zu_%s", model.c_str(), i,
                      CommandName(requests.front().command));
        const std::string name = prefix;

        folder.Put(kRequestTarget, name, call.sent);
        allRequests.insert(allRequests.end(), call.sent.begin(), call.sent.end());
        // The request target's second form: [command][length][payload] per request.
        Bytes framed;
        for (const kl::Frame& f : requests) {
            framed.push_back(f.command);
            framed.push_back(static_cast<std::uint8_t>(f.payload.size()));
            framed.insert(framed.end(), f.payload.begin(), f.payload.end());
        }
        folder.Put(kRequestTarget, name + "_pieces", framed);
        allFramed.insert(allFramed.end(), framed.begin(), framed.end());

        // The answer as it came (starts with the odd start byte: sent to the host unchanged).
        if (call.received.empty()) Fail("the pedometer did not answer " + name);
        folder.Put(kFrameTarget, name + "_line", call.received);
        const std::vector<kl::Frame> answers = Frames(call.received);
        if (answers.size() == 1 && answers[0].command != kl::kNak)
            folder.Put(kFrameTarget, name + "_pieces",
                       FramedAnswer().Piece(kAnswerPiece, answers[0].payload).Data());
        for (const kl::Frame& f : answers) {
            if (f.command != kl::kBlock) continue;
            kl::DecodeDayBlock(f.payload, days);
            kl::DecodeHourBlock(f.payload, hours);
        }
    }
    folder.Put(kRequestTarget, model + "_all", allRequests);
    folder.Put(kRequestTarget, model + "_all_pieces", allFramed);

    // Record streams in the framed form: every piece but the END must be a multiple of 4 long.
    // A day block is when its count is 2 modulo 4; an hour block when two of its records carry
    // an absolute stamp, as after a device lay unused for more than 255 hours.
    if (days.size() >= 2) {
        std::vector<kl::DayRecord> two(days.begin(), days.begin() + 2);
        for (const Bytes& block : kl::EncodeDayBlocks(two)) {
            folder.Put(kFrameTarget, model + "_day_stream_pieces",
                       FramedAnswer()
                           .Piece(kBlockPiece, block)
                           .Piece(kAnswerPiece, EndPayload(2, two.back().number))
                           .Data());
        }
    }
    if (hours.size() >= 3) {
        std::vector<kl::HourRecord> three(hours.begin(), hours.begin() + 3);
        three[2].stamp = three[1].stamp + 300;
        const std::vector<Bytes> blocks = kl::EncodeHourBlocks(three);
        if (blocks.size() != 1 || blocks[0].size() % 4 != 0) Fail("unexpected hour block size");
        folder.Put(kFrameTarget, model + "_hour_stream_pieces",
                   FramedAnswer()
                       .Piece(kBlockPiece, blocks[0])
                       .Piece(kAnswerPiece, EndPayload(3, three.back().number))
                       .Data());
    }
}

std::string Text(const char* buffer) {
    return std::string(buffer);
}

// Inputs of the reading rules target: "last|init|device date|device time|today|dates...".
void WriteRuleSeeds(SeedFolder& folder, const std::string& model, CHosuOperation& op) {
    CommHosuInitInfo init{};
    if (!op.GetInitData(1, 7, init)) Fail("GetInitData failed on the virtual pedometer");
    for (int kind : {CHosuOperation::kKindDays, CHosuOperation::kKindHours}) {
        const int capacity =
            kind == CHosuOperation::kKindDays ? CHosuOperation::kMaxDayRecords : 60;
        std::vector<CommhosuInfo> records(capacity);
        int count = 0, last = -1;
        char lastTime[32] = "19000101";
        if (!op.GetDataNew("", 7, records.data(), capacity, count, kind, last, lastTime, "", "",
                           "") ||
            count == 0)
            Fail("GetDataNew gave no records");
        std::string dates;
        for (int i = 0; i < count && i < 40; ++i) dates += "|" + Text(records[i].m_date);
        const std::string first = Text(records[0].m_date);
        const std::string newest = Text(records[count - 1].m_date);
        const std::string device = Text(init.m_date) + "|" + Text(init.m_time);
        const std::string kindName = kind == CHosuOperation::kKindDays ? "_days" : "_hours";
        // A server range that the records confirm, the first reading (nothing uploaded), the
        // device's own clock as init date, and a last time in the slash form.
        folder.Put(kRulesTarget, model + kindName + "_range",
                   newest + "000000|" + first + "101500|" + device + "|20260318" + dates);
        folder.Put(kRulesTarget, model + kindName + "_first",
                   "19000101|" + first + "000000|" + device + "|20260318" + dates);
        folder.Put(kRulesTarget, model + kindName + "_device_clock",
                   newest + "|" + Text(init.m_date) + " " + Text(init.m_time) + "|" + device +
                       "|20260318" + dates);
        folder.Put(kRulesTarget, model + kindName + "_slash",
                   first.substr(0, 4) + "/" + first.substr(4, 2) + "/" + first.substr(6, 2) + "|" +
                       first + "000000|" + device + "|" + newest + dates);
    }
}

// The files one reading wrote, each to the target that reads its kind.
void WriteFileSeeds(SeedFolder& folder, const std::string& model, const std::string& dataDir) {
    const std::pair<const char*, const char*> kinds[] = {
        {"_In_", "fuzz_store_connect_info"},
        {"_InitInfo_", "fuzz_store_init_info"},
        {"_DataDayInfo_", "fuzz_store_day_info"},
        {"_DataHourInfo_", "fuzz_store_hour_info"},
        {"_PackageInfo_", "fuzz_store_package_info"},
        {kTempInitFileName, "fuzz_store_temp_init_file"},
    };
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir)) {
        const std::string name = entry.path().filename().string();
        for (const auto& [part, target] : kinds) {
            if (name.find(part) == std::string::npos) continue;
            folder.Put(target, model + "_" + name, podrix::testing::ReadFile(entry.path()));
            ++found;
        }
    }
    if (found < 6)
        Fail("the reading of the " + model + " wrote " + std::to_string(found) + " of 6 files");
}

void ReadOneModel(SeedFolder& folder, const std::string& model, const std::string& dataDir) {
    sim::PedometerConfig config;
    config.model = model;
    config.days = 3;
    RecordedDevice device(config);

    reader::CPodrixCOMData::Options options;
    options.pedometers = [&device] {
        return std::make_unique<reader::KivlinkPedometer>(device.Opener());
    };
    reader::CPodrixCOMData data(std::move(options));
    data.SetPortText("COM7");
    data.SetReadOK(true);
    data.MyThreadCacheProc();
    if (!data.ReadOK()) Fail("the reading of the virtual " + model + " failed");
    WriteFileSeeds(folder, model, dataDir);

    // The commands a reading does not send, on the same line.
    CHosuOperation op(device.Opener());
    CommHosuInitInfo init{};
    op.GetInitData(1, 7, init);
    init.m_weight += 2;
    op.SetInitData(1, 7, init);
    char warranty[64] = {};
    op.GetWarrantyDate(1, 7, warranty);
    int d1 = 0;
    op.GetNorvelD1(1, 7, d1);
    op.SetNorvelD1(1, 7, 1);
    DAY3NIGHT4 targets{};
    if (op.GetDay3Night4(1, 7, targets)) op.SetDay3Night4(1, 7, targets);
    op.SaveHourData(1, 7);
    op.SaveDayData(1, 7);
    WriteRuleSeeds(folder, model, op);
    WriteFrameSeeds(folder, model, device.Calls());
}

}  // namespace

void WriteDeviceSeeds(SeedFolder& folder) {
    podrix::testing::TempDir dir;
    podrix::testing::ScopedEnv tz("TZ", "UTC");
    podrix::testing::ScopedEnv data("XDG_DATA_HOME", dir.Path().c_str());
    podrix::testing::ScopedEnv config("PODRIX_CONFIG", "/nonexistent/podrix.conf");
    ::tzset();
    FakeClock clock(FromLocalTime(LocalTime{2026, 3, 18, 15, 30, 0, 0}));
    ScopedClock scoped(clock);
    const std::string dataDir = dir.Path().string() + "/Podrix/data/";
    std::filesystem::create_directories(dataDir);

    // One model with every command and one without targets, D1 and warranty (refusals).
    for (const char* model : {"QS543", "QS510"}) ReadOneModel(folder, model, dataDir);

    // The side files the programs write for each other.
    const std::string appDir = dir.Path().string() + "/Podrix";
    if (!WritePortFile(appDir, "COM7")) Fail("cannot write the port file");
    folder.Put("fuzz_store_port_file", "port",
               podrix::testing::ReadFile(appDir + "/" + kPortFileName));
    const std::string proxy = appDir + "/" + kProxyFileName;
    if (!WriteProxyFile(proxy, "0", u"", u"")) Fail("cannot write the proxy file");
    folder.Put("fuzz_store_proxy_file", "direct", podrix::testing::ReadFile(proxy));
    podrix::testing::ScopedEnv keys("XDG_CONFIG_HOME", (dir.Path() / "config").c_str());
    if (!WriteProxyFile(proxy, "1", u"proxyuser", u"s3cret-pass"))
        Fail("cannot write the proxy file");
    folder.Put("fuzz_store_proxy_file", "with_login", podrix::testing::ReadFile(proxy));
}

}  // namespace podrix::seeds
