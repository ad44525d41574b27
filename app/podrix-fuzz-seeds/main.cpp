// podrix-fuzz-seeds <folder>: writes the seed inputs of every fuzz target into
// <folder>/<target>/ (see seeds.h). ./dev fuzz runs it before fuzzing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/podrix-fuzz-seeds/seeds.h"
#include "foundation/logging.h"
#include "foundation/program_messages.h"
#include "foundation/program_version.h"
#include "platform/linux/message_wire.h"

namespace podrix::seeds {

// Any failed step ends the program with status 1, so it never reports a partial set of seeds as a
// success.
void Fail(const std::string& what) {
    std::fprintf(stderr, "podrix-fuzz-seeds: %s\n", what.c_str());
    std::exit(1);
}

void SeedFolder::Put(const std::string& target, const std::string& name, std::string_view bytes) {
    // Content is deduplicated per target: bytes already written for that target are skipped,
    // whatever their name, and are not counted.
    if (!m_written[target].emplace(bytes).second) return;
    const std::filesystem::path dir = std::filesystem::path(m_root) / target;
    std::error_code ec;
    // An error from making the directory is kept in ec and checked after the write, together with
    // the stream state; either one ends the program through Fail.
    std::filesystem::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (ec || !out) Fail("cannot write " + (dir / name).string());
    ++m_count;
}

void SeedFolder::Put(const std::string& target, const std::string& name,
                     const std::vector<std::uint8_t>& bytes) {
    Put(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The first byte marks the form: 0 for UTF-8 text as given, 1 (in WideInput) for UTF-16 bytes.
std::string NarrowInput(std::string_view utf8) {
    return std::string(1, '\0') + std::string(utf8);
}

std::string WideInput(std::u16string_view text) {
    return std::string(1, '\1') + Utf16Bytes(text);
}

// Writes each UTF-16 unit low byte first, so u'A' (0x0041) becomes 0x41 0x00. A surrogate pair
// goes out as two units.
std::string Utf16Bytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

void WritePlatformSeeds(SeedFolder& folder) {
    constexpr char kTarget[] = "fuzz_platform_env_text";
    namespace wire = platform::wire;
    // The window messages the main program and the reader send each other, and a send's reply.
    const std::pair<const char*, std::uint32_t> messages[] = {
        {"repeat_read", WM_PEDQS530REPEATREAD},
        {"read_qs543", kMsgReadQS543},
        {"pulled_out", kMsgPedometerPulledOut},
    };
    // Each message gives one seed as a post and one as a send, with different fields in each.
    for (const auto& [name, message] : messages) {
        const wire::Request post = wire::EncodeRequest(wire::Kind::kPost, {message, 7, 0});
        folder.Put(kTarget, std::string("post_") + name,
                   std::string_view(reinterpret_cast<const char*>(post.data()), post.size()));
        const wire::Request send = wire::EncodeRequest(wire::Kind::kSend, {message, 1, -1});
        folder.Put(kTarget, std::string("send_") + name,
                   std::string_view(reinterpret_cast<const char*>(send.data()), send.size()));
    }
    const wire::Reply reply = wire::EncodeReply(1);
    folder.Put(kTarget, "reply",
               std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    // The texts it reads from the system, in their usual form.
    folder.Put(kTarget, "os_release",
               "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
               "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n");
    folder.Put(kTarget, "desktop_entry",
               "[Desktop Entry]\nName=Firefox ESR\nExec=/usr/lib/firefox-esr/firefox-esr %u\n"
               "Type=Application\n\n[Desktop Action new-window]\nExec=firefox-esr --new-window\n");
    folder.Put(kTarget, "command_line", "\"/opt/Podrix/podrix\" -s \"%1\"");
    folder.Put(kTarget, "user_name", "\xA3\xD7\xA3\xE1\xA3\xEC\xA3\xEB walker 12");  // full width
}

}  // namespace podrix::seeds

int main(int argc, char** argv) {
    int exitCode = 0;
    // When a standard switch such as help or version has been answered, main exits with the code
    // that call chose.
    if (podrix::AnswerStandardSwitches(argc, argv, "podrix-fuzz-seeds",
                                       "usage: podrix-fuzz-seeds FOLDER\n", false, &exitCode)) {
        return exitCode;
    }
    if (argc != 2) return podrix::UsageError("podrix-fuzz-seeds", "one FOLDER expected");
    CPodrixLogger::Instance()->m_level = -1;  // the refused requests would fill the terminal
    podrix::seeds::SeedFolder folder(argv[1]);
    // The order is service seeds, then device seeds, then platform seeds. The printed count covers
    // all three, without the skipped duplicates.
    podrix::seeds::WriteServiceSeeds(folder);
    podrix::seeds::WriteDeviceSeeds(folder);
    podrix::seeds::WritePlatformSeeds(folder);
    std::printf("podrix-fuzz-seeds: %d seeds in %s\n", folder.Count(), argv[1]);
    return 0;
}
