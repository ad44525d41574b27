// Process-wide values of the main program, shared by the main dialog and the forms.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace podrix {

// Port text ("COM5") of the pedometer the main program knows; empty when none. UI thread only.
extern std::string g_PortName;
// The application folder ("<data home>/Podrix"); empty when it could not be found. Set once
// during start-up.
extern std::string g_AppDataDir;
// Set when the main program started the reader program or asked it to read; while set, the
// upload button does nothing. Written by the worker too.
extern std::atomic<std::uint8_t> podrixCOMStartFlag;
// Set by the worker when it has finished its work.
extern std::atomic<std::uint8_t> g_WorkerDone;
// Model type code of the current pedometer (foundation/model_table.h), set by the reader's
// messages.
extern std::atomic<int> g_KivType;

// Back to the values at program start (tests).
void ResetMainGlobals();

}  // namespace podrix
