/*
 * Converts text with iconv between the code page named by the CODE_PAGE setting, UTF-8 and
 * native-order UTF-16, in strict and lossy forms. Every public conversion goes through Convert.
 * Convert takes a per-thread cached descriptor from Descriptor and grows its output as iconv asks.
 * In lossy mode it replaces each unconvertible input unit. Wide strings are turned into bytes and
 * back by plain copies in native byte order, which is why the UTF-16 name is chosen by probing
 * that order. CodePageKnown and UnknownCodePage serve the start-up check of the setting.
 */
#include "foundation/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "foundation/codepage_check.h"
#include "foundation/settings.h"

namespace podrix {
namespace {

// Names UTF-16 with the byte order this machine stores char16_t in, so the bytes iconv reads and
// writes match what Bytes and FromBytes copy unchanged.
const char* Utf16Name() {
    const char16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

// iconv_open is slow and descriptors are not thread-safe: keep one per thread and pair.
iconv_t Descriptor(const char* from, const char* to) {
    struct Closer {
        void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
    };
    // Keyed by both names joined with a newline. A failed iconv_open is not cached, so an unknown
    // pair is tried again on every call. Each thread's descriptors are closed when that thread
    // ends.
    thread_local std::map<std::string, std::unique_ptr<void, Closer>> cache;
    std::string key = std::string(from) + '\n' + to;
    auto it = cache.find(key);
    if (it == cache.end()) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        it = cache.emplace(key, std::unique_ptr<void, Closer>(cd)).first;
    }
    iconv_t cd = static_cast<iconv_t>(it->second.get());
    // A cached descriptor may still hold shift state from its last conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    return cd;
}

bool CharsetPairKnown(const char* from, const char* to) {
    return Descriptor(from, to) != reinterpret_cast<iconv_t>(-1);
}

size_t UnitSize(const char* charset) {
    std::string_view c(charset);
    return c.rfind("UTF-16", 0) == 0 ? 2 : 1;
}

// Shared by the strict and lossy forms; `replacement` null means strict.
bool Convert(std::string_view in, const char* from, const char* to,
             const std::string_view* replacement, std::string& out) {
    out.clear();
    iconv_t cd = Descriptor(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    // A first guess at the output size, doubled on E2BIG: 10 input bytes start with 36 bytes of
    // room.
    out.resize(in.size() * 2 + 16);
    size_t used = 0;
    while (true) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t r = srcLeft == 0 ? iconv(cd, nullptr, nullptr, &dst, &dstLeft)
                                : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // iconv has moved dst and shrunk dstLeft by what it wrote, so the output length is
        // recomputed from the room left.
        used = out.size() - dstLeft;
        if (r != static_cast<size_t>(-1)) {
            if (srcLeft == 0) break;
            continue;
        }
        // iconv has already advanced src past what it converted, so after the buffer doubles the
        // loop resumes from there.
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // Strict mode gives up at the first bad unit, and ConvertCharset discards the partial
        // output.
        if (replacement == nullptr) return false;
        // EILSEQ or EINVAL: skip one input unit and put the replacement in its place.
        size_t skip = std::min(srcLeft, UnitSize(from));
        src += skip;
        srcLeft -= skip;
        // Makes room for the replacement plus slack before writing it over the bytes after used.
        // With a one-byte unit, one bad two-byte sequence in the code page may yield more than one
        // replacement.
        out.resize(std::max(out.size(), used + replacement->size() + 16));
        out.replace(used, replacement->size(), *replacement);
        used += replacement->size();
        // Clears any half-read state so decoding restarts at the next unit.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return true;
}

std::string_view Bytes(std::u16string_view w) {
    return {reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t)};
}

// An odd trailing byte is dropped.
WideString FromBytes(const std::string& s) {
    WideString w(s.size() / 2, u'\0');
    if (!w.empty()) std::memcpy(w.data(), s.data(), w.size() * 2);
    return w;
}

const std::string& WideReplacement() {
    static const std::string r = [] {
        // U+FFFD in native byte order, the form the Utf16Name target produces.
        char16_t c = u'\uFFFD';
        return std::string(reinterpret_cast<const char*>(&c), sizeof c);
    }();
    return r;
}

}  // namespace

std::optional<std::string> ConvertCharset(std::string_view in, const char* from, const char* to) {
    std::string out;
    if (!Convert(in, from, to, nullptr, out)) return std::nullopt;
    return out;
}

std::string ConvertCharsetLossy(std::string_view in, const char* from, const char* to,
                                std::string_view replacement) {
    std::string out;
    // An unknown charset pair gives an empty string, since Convert clears out before failing.
    Convert(in, from, to, &replacement, out);
    return out;
}

std::optional<std::string> WideToCodePage(std::u16string_view wide) {
    return ConvertCharset(Bytes(wide), Utf16Name(), kCodePage.Value().c_str());
}

std::optional<WideString> CodePageToWide(std::string_view narrow) {
    auto r = ConvertCharset(narrow, kCodePage.Value().c_str(), Utf16Name());
    if (!r) return std::nullopt;
    return FromBytes(*r);
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8) {
    return ConvertCharset(utf8, "UTF-8", kCodePage.Value().c_str());
}

std::optional<std::string> CodePageToUtf8(std::string_view narrow) {
    return ConvertCharset(narrow, kCodePage.Value().c_str(), "UTF-8");
}

WideString CodePageToWideLossy(std::string_view narrow) {
    return FromBytes(
        ConvertCharsetLossy(narrow, kCodePage.Value().c_str(), Utf16Name(), WideReplacement()));
}

std::string WideToCodePageLossy(std::u16string_view wide) {
    return ConvertCharsetLossy(Bytes(wide), Utf16Name(), kCodePage.Value().c_str(), "?");
}

std::string CodePageToUtf8Lossy(std::string_view narrow) {
    return ConvertCharsetLossy(narrow, kCodePage.Value().c_str(), "UTF-8", "\xEF\xBF\xBD");
}

WideString Utf8ToWide(std::string_view utf8) {
    return FromBytes(ConvertCharsetLossy(utf8, "UTF-8", Utf16Name(), WideReplacement()));
}

std::string WideToUtf8(std::u16string_view wide) {
    return ConvertCharsetLossy(Bytes(wide), Utf16Name(), "UTF-8", "\xEF\xBF\xBD");
}

bool CodePageKnown() {
    const std::string codePage = kCodePage.Value();
    // Both directions are tried, and an empty name is rejected before iconv sees it.
    return !codePage.empty() && CharsetPairKnown(codePage.c_str(), Utf16Name()) &&
           CharsetPairKnown(Utf16Name(), codePage.c_str());
}

int UnknownCodePage(const char* program) {
    std::fprintf(stderr,
                 "%s: CODE_PAGE '%s' is not a code page this system knows (set PODRIX_CODE_PAGE or "
                 "CODE_PAGE in the config file to an iconv name such as GBK)\n",
                 program, kCodePage.Value().c_str());
    return 2;
}

}  // namespace podrix
