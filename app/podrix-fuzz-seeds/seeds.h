// The seed folder: one subfolder per fuzz target (named like the target's program), one file per
// seed. Every producer below writes the inputs in the form its target reads them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace podrix::seeds {

class SeedFolder {
public:
    explicit SeedFolder(std::string root) : m_root(std::move(root)) {}

    // Writes `bytes` as seed `name` of `target`, unless the target has a seed with the same
    // bytes already; a failed write ends the program (a seed set with holes would make the
    // coverage figures lie).
    void Put(const std::string& target, const std::string& name, std::string_view bytes);
    void Put(const std::string& target, const std::string& name,
             const std::vector<std::uint8_t>& bytes);
    int Count() const { return m_count; }

private:
    std::string m_root;
    std::map<std::string, std::set<std::string>> m_written;  // target -> contents
    int m_count = 0;
};

// Stops the program with `what` when a producer could not make one of its inputs.
[[noreturn]] void Fail(const std::string& what);

// The text forms the wire targets read (net/wire/fuzz/fuzz_input.h): a first byte 0 keeps the
// bytes as they are, 1 takes the rest as UTF-16 units.
std::string NarrowInput(std::string_view utf8);
std::string WideInput(std::u16string_view text);
// UTF-16 little-endian, as the rule text target reads it.
std::string Utf16Bytes(std::u16string_view text);

// Producers, one per area; each writes the seeds of the targets named in its comment.
// fuzz_request_document_fuzz, fuzz_xml_document, fuzz_response_readers, fuzz_rule_text_fuzz:
// every command's request and answer, through the service's own handler.
void WriteServiceSeeds(SeedFolder& folder);
// fuzz_frame_decoder, fuzz_request_decoder, fuzz_reading_rules and the store targets: a reading
// of the virtual pedometer, its frames, and the data files the reader writes from it.
void WriteDeviceSeeds(SeedFolder& folder);
// fuzz_platform_env_text: window-message frames and the texts the platform layer parses.
void WritePlatformSeeds(SeedFolder& folder);

}  // namespace podrix::seeds
