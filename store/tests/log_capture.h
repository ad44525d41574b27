// Sends the process logger to a file of its own for one test, so a test can check that a
// failure left its log line (and that a secret did not).
#pragma once

#include <string>

#include "foundation/logging.h"
#include "foundation/testing/temp_dir.h"

namespace podrix::testing {

class LogCapture {
public:
    LogCapture() {
        CPodrixLogger::Instance()->Open(m_dir.operator/("test.log").c_str(), 1, 1 << 30);
    }

    std::string Text() const { return ReadFile(m_dir.Path() / "test.log.0"); }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    TempDir m_dir;
};

}  // namespace podrix::testing
