// Rolling file logger shared by both programs.
//
// Every line is "<yyyy-mm-dd hh:mm:ss>: [<Level>]\t<message>" followed by CR LF. Files form a
// ring "<base>.0", "<base>.1", ...; each line opens, appends to and closes the current file, so
// the log upload can copy the files at any moment. Any thread may log once Open has run.
// A log file is used only when it is a regular file at its own name: a symbolic link, FIFO or
// folder there is left alone (said once on standard error) and its lines go to standard output.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#define PODRIX_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace TRVX {

enum LogLevel { Critical = 0, Major = 1, Minor = 2, Info = 3, Debug = 4 };

class Logger {
public:
    Logger() = default;
    virtual ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Receives one finished line (without line end). Called only by Log, under m_mutex.
    virtual void Write(const char* line, int level) = 0;

    static const char* LevelName(int level);

    // Lines with a level above this are dropped before formatting. Written only at start-up.
    std::atomic<int> m_level{Info};
    std::mutex m_mutex;
};

class RollingFileLogger : public Logger {
public:
    // Picks the lowest-numbered file of the ring that is still below maxBytes. Invalid
    // arguments (null name, count or size not positive) leave the logger unconfigured.
    void Open(const char* baseName, int fileCount, int maxBytes);
    void Write(const char* line, int level) override;

    // Observers for tests and the log upload.
    const std::string& BaseName() const { return m_baseName; }
    const std::string& CurrentFileName() const { return m_fileName; }
    int CurrentIndex() const { return m_index; }

protected:
    void BuildFileName();
    // Opens the current file with `mode` unless it is not a regular file at that very name (a
    // link, FIFO, folder, ...); a refusal is reported on standard error once per file name.
    std::FILE* OpenLogFile(const char* mode);

    std::string m_baseName;  // empty until Open succeeds
    int m_maxBytes = 0;
    int m_fileCount = 0;
    int m_index = 0;
    std::string m_fileName;
    std::set<std::string> m_refusalReported;  // file names already reported as refused
};

// The one logging call: never fails towards the caller. A line longer than 65,535 bytes
// (prefix included) is cut there.
void Log(Logger* logger, int level, const char* format, ...) PODRIX_PRINTF(3, 4);
void VLog(Logger* logger, int level, const char* format, va_list args) PODRIX_PRINTF(3, 0);

}  // namespace TRVX

// The process-wide logger: created on first use, never destroyed.
class CPodrixLogger : public TRVX::RollingFileLogger {
public:
    static CPodrixLogger* Instance();
    void Write(const char* line, int level) override;
};

namespace podrix {
// Shorthands for the two levels the programs use; both log through CPodrixLogger::Instance().
void LogInfo(const char* format, ...) PODRIX_PRINTF(1, 2);
void LogMajor(const char* format, ...) PODRIX_PRINTF(1, 2);

// Logs "Program clock initialized, start tick=<ms>" once; each program calls it during static
// initialisation, before any file is configured, so the line goes to standard output.
void LogProgramClock();
}  // namespace podrix
