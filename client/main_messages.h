// Numbers the main program speaks besides those it exchanges with the reader program: messages to
// itself, device-change events, the animations of the main window's picture and the message-box
// kinds.
#pragma once

#include "foundation/program_messages.h"

namespace podrix {

// Within the main program.
inline constexpr int kMsgUserLine = 1126;     // refresh the user line in status pane 0
inline constexpr int kMsgClockFarOff = 1025;  // the pedometer's clock is far from the server's
// A second copy of the main program asks the first to show its window (what bringing another
// program's window forward becomes when windows are reached through messages).
inline constexpr int kMsgShowMainWindow = 0x0018;

// Device-change events.
inline constexpr unsigned kDbtDeviceArrival = 0x8000;
inline constexpr unsigned kDbtDeviceRemoveComplete = 0x8004;

// Animations of the main window's picture.
inline constexpr int kAnimWaitingForPedometer = 159;
inline constexpr int kAnimReading = 160;
inline constexpr int kAnimDone = 171;
inline constexpr int kAnimFailed = 204;

// Program names as the system has always named them; the platform layer drops the ".exe".
inline constexpr char kReaderProgram[] = "podrixCOM.exe";
inline constexpr char kUpdaterProgram[] = "podrixUpdate.exe";
inline constexpr char kFlinterProgram[] = "Flinter.exe";

}  // namespace podrix
