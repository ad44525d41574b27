#include "foundation/logging.h"

#include <cstdio>

#include "foundation/clock.h"
#include "foundation/regular_file.h"

namespace TRVX {
namespace {
constexpr int kLineBufferSize = 65536;
}

const char* Logger::LevelName(int level) {
    switch (level) {
        case Critical:
            return "Critical";
        case Major:
            return "Major";
        case Minor:
            return "Minor";
        case Info:
            return "Info";
        case Debug:
            return "Debug";
        default:
            return "Unknown";
    }
}

void RollingFileLogger::BuildFileName() {
    m_fileName = m_baseName + "." + std::to_string(m_index);
}

// Log files are opened at their own name only: a link planted there would have lines appended
// to (or the roll-over empty) whatever it points to, and a FIFO would swallow them.
std::FILE* RollingFileLogger::OpenLogFile(const char* mode) {
    podrix::FileRefusal why = podrix::FileRefusal::kNone;
    std::FILE* f = podrix::OpenRegularFile(m_fileName, mode, podrix::FileLinks::kRefuse, &why);
    if (f == nullptr && why == podrix::FileRefusal::kNotRegular &&
        m_refusalReported.insert(m_fileName).second) {
        std::fprintf(stderr, "Log file '%s' is not a regular file; it is left alone.\n",
                     m_fileName.c_str());
    }
    return f;
}

void RollingFileLogger::Open(const char* baseName, int fileCount, int maxBytes) {
    if (baseName == nullptr || fileCount <= 0 || maxBytes <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baseName = baseName;
    m_maxBytes = maxBytes;
    m_fileCount = fileCount;
    m_index = 0;
    m_refusalReported.clear();
    BuildFileName();
    for (int i = 0; i < m_fileCount; ++i) {
        FILE* f = OpenLogFile("a+");
        if (f == nullptr) return;
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fclose(f);
        if (size < m_maxBytes) return;
        m_index = (m_index + 1) % m_fileCount;
        BuildFileName();
    }
}

void RollingFileLogger::Write(const char* line, int /*level*/) {
    // Lines that reach no file go to standard error: standard output carries a program's own
    // lines (the console view's), which a log line must never come between.
    if (m_baseName.empty()) {
        std::fprintf(stderr, "%s\n", line);
        return;
    }
    // Someone may have made the file read-only; the owner's write bit is all appending needs.
    // Only the file itself is touched, never what a link there points to.
    podrix::MakeOwnerWritable(m_fileName);
    FILE* f = OpenLogFile("a+");
    if (f == nullptr) {
        std::fprintf(stderr, "Log file '%s' open failed.\n%s\n", m_fileName.c_str(), line);
        return;
    }
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) >= m_maxBytes) {
        std::fclose(f);
        m_index = (m_index + 1) % m_fileCount;
        BuildFileName();
        f = OpenLogFile("w");
    }
    if (f == nullptr) {
        std::fprintf(stderr, "%s\n", line);
        return;
    }
    // The files are read on Windows-made tooling too: lines end in CR LF on every platform.
    std::fprintf(f, "%s\r\n", line);
    std::fclose(f);
}

void VLog(Logger* logger, int level, const char* format, va_list args) {
    if (logger == nullptr || level > logger->m_level.load(std::memory_order_relaxed)) return;
    podrix::LocalTime t = podrix::ToLocalTime(podrix::Clock::Instance().Now());
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);

    char buffer[kLineBufferSize];
    constexpr int kLimit = kLineBufferSize - 1;
    // Each step may fill up to byte 65,534; the terminator then sits at index 65,535, so an
    // over-long line is cut at 65,535 bytes rather than lost.
    int prefix =
        std::snprintf(buffer, sizeof buffer, "%s: [%s]\t", stamp, Logger::LevelName(level));
    if (prefix < 0 || prefix >= kLimit) {
        buffer[kLimit] = '\0';
    } else {
        size_t room = sizeof buffer - static_cast<size_t>(prefix);
        int body = std::vsnprintf(buffer + prefix, room, format, args);
        if (body < 0 || static_cast<size_t>(body) >= room) buffer[kLimit] = '\0';
    }
    std::lock_guard<std::mutex> lock(logger->m_mutex);
    logger->Write(buffer, level);
}

void Log(Logger* logger, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VLog(logger, level, format, args);
    va_end(args);
}

}  // namespace TRVX

CPodrixLogger* CPodrixLogger::Instance() {
    static CPodrixLogger* instance = new CPodrixLogger();  // never destroyed: logs may come late
    return instance;
}

void CPodrixLogger::Write(const char* line, int level) {
    RollingFileLogger::Write(line, level);
}

namespace podrix {

void LogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TRVX::VLog(CPodrixLogger::Instance(), TRVX::Info, format, args);
    va_end(args);
}

void LogMajor(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TRVX::VLog(CPodrixLogger::Instance(), TRVX::Major, format, args);
    va_end(args);
}

void LogProgramClock() {
    TRVX::Log(CPodrixLogger::Instance(), TRVX::Info, "Program clock initialized, start tick=%lld",
              static_cast<long long>(Clock::Instance().TickMs()));
}

}  // namespace podrix
