// The largest upload (35 days and 3000 hour records, times 1, 4 and 16) built, converted,
// encrypted and encoded, and a large response parsed and read: ours beside the same tree built
// and parsed by pugixml directly, in one run.
//
//   ./dev bench                       (or build with -DPODRIX_BUILD_BENCH=ON)
//   build-bench/bench/podrix_wire_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "foundation/codepage.h"
#include "net/wire/cipher.h"
#include "net/wire/commands.h"
#include "net/wire/xml_document.h"

namespace {

using namespace podrix;

// Sizes at scale 1; each benchmark multiplies both by its argument (1, 4 or 16), so scale 16 gives
// 560 days and 48000 hour records.
constexpr int kDays = 35;
constexpr int kHours = 3000;
// The device serial in every generated request header, and the serial that the pipeline benchmark
// encrypts for.
const std::u16string kSerial = u"QS530A1234567890";

// Makes an eight-digit date from a day index on a calendar of 28-day months and 336-day years, so
// every index gives a valid date. For example, i = 0 gives "20200101", and i = 30 gives month 1 +
// (30/28)%12 = 2 and day 1 + 30%28 = 3, which is "20200203". The buffer holds the eight digits and
// the terminator while the year stays below 10000.
std::u16string DateText(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", 2020 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
    return std::u16string(buf, buf + 8);
}

// Builds the same deterministic request for a given scale, so the Ours and Pugixml variants
// serialize and parse identical data.
DataUploadRequest MakeUpload(int scale) {
    DataUploadRequest r;
    r.header = {u"20240301093015", kSerial, 2};
    r.dayPackage = 100;
    r.hourPackage = 5000;
    int days = kDays * scale, hours = kHours * scale;
    for (int d = 0; d < days; ++d) {
        UploadDay day;
        day.datetime = DateText(d);
        day.daypacket = 101 + d;
        day.weight = 65;
        day.stepWidth = 70;
        day.goalStepNum = 8000;
        // By precedence this is 6000 + (d*37) % 5000, so steps range over 6000..10999; d = 2 gives
        // 6074.
        day.stepNumber = 6000 + d * 37 % 5000;
        day.walkDistance = 4200 + d;
        day.walkTime = 55 + d % 30;
        day.calorieConsumed = 210.25 + d;
        day.fatConsumed = 12.125;
        day.exerciseAmount = 3.5;
        r.days.push_back(day);
        // One hour group per day, with the day's date, so r.hourGroups has exactly `days` entries,
        // which the modulo below relies on.
        UploadHourGroup group;
        group.date = day.datetime;
        r.hourGroups.push_back(group);
    }
    for (int h = 0; h < hours; ++h) {
        UploadHour hour{{500 + h % 700, 400 + h % 300, h % 40, h % 5}, 5001 + h};
        // Hours go round-robin: hour h goes to group h % days, and each full pass over the groups
        // moves on to the next slot. With 35 days, h = 36 lands in group 1, slot 1 % kSlotCount,
        // with hourPacket 5037.
        r.hourGroups[h % days].slots[(h / days) % UploadHourGroup::kSlotCount].push_back(hour);
    }
    return r;
}

// The same tree written with pugixml's own API and writer (UTF-8, "\n" line ends).
std::string BuildWithPugixml(const DataUploadRequest& r) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("xml");
    // Adds a child element and gives it a text node only for a non-empty value, so an empty value
    // yields an empty element.
    auto text = [](pugi::xml_node parent, const char* name, const std::string& value) {
        pugi::xml_node n = parent.append_child(name);
        if (!value.empty()) n.append_child(pugi::node_pcdata).set_value(value.c_str());
        return n;
    };
    auto num = [](long long v) { return std::to_string(v); };
    // Six fixed decimals without any locale, so 210.25 becomes "210.250000".
    auto fixed = [](double v) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
        return std::string(buf, res.ptr);
    };
    // Keeps only the low byte of each UTF-16 code unit, which reproduces the text only for ASCII,
    // as the generated values are.
    auto narrow = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
    text(root, "commond", "DataUpload");
    text(root, "SequenceID", narrow(r.header.sequenceId));
    text(root, "ClientVersion", "4.1.0");
    text(root, "DeviceSerial", narrow(r.header.deviceSerial));
    text(root, "DeviceType", num(r.header.modelType));
    text(root, "DayPackage", num(r.dayPackage));
    text(root, "HourPackage", num(r.hourPackage));
    pugi::xml_node dayInfo = root.append_child("DayInfo");
    for (const UploadDay& d : r.days) {
        pugi::xml_node day = dayInfo.append_child("day");
        day.append_attribute("datetime").set_value(narrow(d.datetime).c_str());
        day.append_attribute("daypacket").set_value(num(d.daypacket).c_str());
        text(day, "Weight", num(d.weight));
        text(day, "StepWidth", num(d.stepWidth));
        text(day, "GoalStepNum", num(d.goalStepNum));
        text(day, "StepNumber", num(d.stepNumber));
        text(day, "WalkDistance", num(d.walkDistance));
        text(day, "WalkTime", num(d.walkTime));
        text(day, "CalorieConsumed", fixed(d.calorieConsumed));
        text(day, "FatConsumed", fixed(d.fatConsumed));
        text(day, "ExerciseAmount", fixed(d.exerciseAmount));
    }
    pugi::xml_node hourInfo = root.append_child("HourInfo");
    for (const UploadHourGroup& g : r.hourGroups) {
        pugi::xml_node hours = hourInfo.append_child("hours");
        hours.append_attribute("datetime").set_value(narrow(g.date).c_str());
        for (int slot = 0; slot < UploadHourGroup::kSlotCount; ++slot) {
            std::string name = "hour" + std::to_string(slot);
            for (const UploadHour& h : g.slots[slot]) {
                char buf[64];
                // The four hour values joined by commas; h = 0 gives "500,400,0,0".
                std::snprintf(buf, sizeof buf, "%d,%d,%d,%d", h.values[0], h.values[1], h.values[2],
                              h.values[3]);
                text(hours, name.c_str(), buf)
                    .append_attribute("hourpacket")
                    .set_value(num(h.hourPacket).c_str());
            }
        }
    }
    // Collects everything pugixml's writer emits into one string.
    struct Sink : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } sink;
    // An empty indent string with format_indent puts each node on its own line with no leading
    // whitespace, and no XML declaration is written.
    doc.save(sink, "", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return sink.out;
}

std::string PugixmlPipeline(const DataUploadRequest& r) {
    std::string utf8 = BuildWithPugixml(r);
    // The dereference assumes that every generated value converts to the code page.
    std::string plaintext = *Utf8ToCodePage(utf8);
    // Only bytes 8 to 23 of this 24-character key serial become the AES key, the same part that
    // RunAes takes.
    const std::string keySerial = "00000000QS530A1234567890";
    const std::string iv = "a3c91e07b5d2f468";
    std::string cipher, base64;
    // StreamTransformationFilter pads the last CBC block with its default scheme, which for CBC is
    // PKCS.
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes;
    aes.SetKeyWithIV(reinterpret_cast<const CryptoPP::byte*>(keySerial.data() + 8), 16,
                     reinterpret_cast<const CryptoPP::byte*>(iv.data()), 16);
    CryptoPP::StringSource(
        plaintext, true,
        new CryptoPP::StreamTransformationFilter(aes, new CryptoPP::StringSink(cipher)));
    // The false flag turns off line breaks in the Base64 output.
    CryptoPP::StringSource(cipher, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64), false));
    // The wrapper carries the encryption flag, key serial, client version and Base64 ciphertext as
    // four sibling elements under the root.
    pugi::xml_document wrapper;
    pugi::xml_node root = wrapper.append_child("xml");
    root.append_child("encryption").text().set("YES");
    root.append_child("deviceserial").text().set(keySerial.c_str());
    root.append_child("clientversion").text().set("4.1.0");
    root.append_child("ciphertext").text().set(base64.c_str());
    struct Sink : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } sink;
    wrapper.save(sink, "", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
    return sink.out;
}

// Items are the records per iteration, (35 + 3000) * scale, so scale 4 counts 12140 items each
// iteration. Bytes use the size from the last iteration, which never changes because the input
// stays fixed.
void SetCounters(benchmark::State& state, size_t bytes) {
    int64_t records = (kDays + kHours) * state.range(0);
    state.SetItemsProcessed(state.iterations() * records);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The request is made once before the loop, so only the build is timed.
void BM_BuildUpload_Ours(benchmark::State& state) {
    DataUploadRequest r = MakeUpload(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        std::optional<std::u16string> doc = BuildDataUploadRequest(r);
        // A count of UTF-16 code units, since the document is a u16string.
        size = doc->size();
        // Keeps the compiler from dropping a build whose result is otherwise unused.
        benchmark::DoNotOptimize(doc);
    }
    SetCounters(state, size);
}

void BM_BuildUpload_Pugixml(benchmark::State& state) {
    DataUploadRequest r = MakeUpload(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        std::string doc = BuildWithPugixml(r);
        size = doc.size();
        benchmark::DoNotOptimize(doc);
    }
    SetCounters(state, size);
}

// Build, convert to GBK, encrypt, Base64, wrap: everything between the operation and SOAP.
void BM_UploadPipeline_Ours(benchmark::State& state) {
    DataUploadRequest r = MakeUpload(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        // Build and encryption are both timed, and both optionals are dereferenced on the
        // assumption that this fixed input always succeeds.
        std::optional<std::u16string> wrapper = EncryptRequest(*BuildDataUploadRequest(r), kSerial);
        size = wrapper->size();
        benchmark::DoNotOptimize(wrapper);
    }
    SetCounters(state, size);
}

void BM_UploadPipeline_Pugixml(benchmark::State& state) {
    DataUploadRequest r = MakeUpload(static_cast<int>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        std::string wrapper = PugixmlPipeline(r);
        size = wrapper.size();
        benchmark::DoNotOptimize(wrapper);
    }
    SetCounters(state, size);
}

// The large document parsed and every value read, the way the readers walk a response.
void BM_ParseUpload_Ours(benchmark::State& state) {
    // The text is built once outside the loop, so only parsing and reading are timed.
    std::u16string text = *BuildDataUploadRequest(MakeUpload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        XmlDocument doc;
        doc.SetDocument(text);
        size_t total = 0;
        // Each header field is looked up by name and its text length added to total, which keeps
        // the reads from being optimized away.
        for (const char16_t* name :
             {u"commond", u"SequenceID", u"DeviceSerial", u"DayPackage", u"HourPackage"})
            if (doc.FindChildElement(name)) total += doc.ChildText().size();
        doc.FindChildElement(u"DayInfo");
        // Enters DayInfo, where each later FindChildElement(u"day") yields the next day until none
        // is left, as the loop relies on.
        doc.IntoElement();
        while (doc.FindChildElement(u"day")) {
            total += doc.ChildAttribute(u"datetime").size();
            doc.IntoElement();
            for (const char16_t* name :
                 {u"Weight", u"StepWidth", u"GoalStepNum", u"StepNumber", u"WalkDistance",
                  u"WalkTime", u"CalorieConsumed", u"FatConsumed", u"ExerciseAmount"})
                if (doc.FindChildElement(name)) total += doc.ChildText().size();
            // Steps back out of the day so the search continues among its siblings.
            doc.OutOfElement();
        }
        // Leaves DayInfo so HourInfo is searched for at root level.
        doc.OutOfElement();
        doc.FindChildElement(u"HourInfo");
        doc.IntoElement();
        while (doc.FindChildElement(u"hours")) {
            doc.IntoElement();
            // Every hour element in document order (an empty name finds any element).
            while (doc.FindChildElement(u"")) {
                total += doc.ChildText().size() + doc.ChildAttribute(u"hourpacket").size();
            }
            doc.OutOfElement();
        }
        benchmark::DoNotOptimize(total);
    }
    // Byte count of the UTF-16 text, two bytes per code unit.
    SetCounters(state, text.size() * 2);
}

void BM_ParseUpload_Pugixml(benchmark::State& state) {
    std::u16string text = *BuildDataUploadRequest(MakeUpload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        pugi::xml_document doc;
        // The size is given in bytes, and encoding_utf16 reads the buffer in native byte order.
        doc.load_buffer(text.data(), text.size() * 2, pugi::parse_default, pugi::encoding_utf16);
        size_t total = 0;
        // Values handed over as UTF-16, as every reader in this system must (wide text is
        // UTF-16); the widening is the cheapest there is, the values being ASCII.
        auto take = [&total](const char* value) {
            const unsigned char* v = reinterpret_cast<const unsigned char*>(value);
            // Widens each byte to one UTF-16 unit, which is exact only for ASCII.
            std::u16string copy(v, v + std::strlen(value));
            total += copy.size();
        };
        // The root element is the document's first child.
        pugi::xml_node root = doc.first_child();
        for (const char* name :
             {"commond", "SequenceID", "DeviceSerial", "DayPackage", "HourPackage"})
            take(root.child_value(name));
        for (pugi::xml_node day : root.child("DayInfo").children("day")) {
            take(day.attribute("datetime").value());
            for (const char* name :
                 {"Weight", "StepWidth", "GoalStepNum", "StepNumber", "WalkDistance", "WalkTime",
                  "CalorieConsumed", "FatConsumed", "ExerciseAmount"})
                take(day.child_value(name));
        }
        for (pugi::xml_node hours : root.child("HourInfo").children("hours")) {
            // Visits every child element of hours whatever its hourN name, the same set that the
            // empty-name search above walks.
            for (pugi::xml_node hour : hours.children()) {
                take(hour.child_value());
                take(hour.attribute("hourpacket").value());
            }
        }
        benchmark::DoNotOptimize(total);
    }
    SetCounters(state, text.size() * 2);
}

// Parsing alone: our SetDocument (pugixml underneath, plus keeping the text and the depth check).
void BM_ParseOnly_Ours(benchmark::State& state) {
    std::u16string text = *BuildDataUploadRequest(MakeUpload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        XmlDocument doc;
        // Only SetDocument is timed, and its result is kept so the call cannot be dropped.
        benchmark::DoNotOptimize(doc.SetDocument(text));
    }
    SetCounters(state, text.size() * 2);
}

void BM_ParseOnly_Pugixml(benchmark::State& state) {
    std::u16string text = *BuildDataUploadRequest(MakeUpload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        pugi::xml_document doc;
        // The parser alone with no values read, as the counterpart of SetDocument.
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size() * 2, pugi::parse_default,
                                                 pugi::encoding_utf16));
    }
    SetCounters(state, text.size() * 2);
}

// Each benchmark runs at scales 1, 4 and 16 and reports in milliseconds.
BENCHMARK(BM_BuildUpload_Ours)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildUpload_Pugixml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadPipeline_Ours)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadPipeline_Pugixml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUpload_Ours)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUpload_Pugixml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly_Ours)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly_Pugixml)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
