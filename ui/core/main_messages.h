// Numbers the main program speaks: window messages to and from the reader program and to itself,
// device-change events, the animations of the main window's picture and the message-box kinds.
#pragma once

namespace podrix {

// Main program -> reader program.
inline constexpr int WM_PEDQS530REPEATREAD = 1139;  // read the port stored in port.txt
inline constexpr int kMsgPedometerPulledOut = 1162;

// Reader program -> main program: reading done, one per model, and the reader-only reading.
inline constexpr int kMsgReadQS510 = 1124;
inline constexpr int kMsgReadQS530 = 1132;
inline constexpr int kMsgReadQS541 = 1144;
inline constexpr int kMsgReadQS542 = 1147;
inline constexpr int kMsgReadQS543 = 1150;
inline constexpr int kMsgReadCacheOnly = 1164;
inline constexpr int kMsgQS322 = 1127;  // not sent by the reader program
// Reader program -> main program: failures.
inline constexpr int kMsgNetFault = 1140;
inline constexpr int kMsgDeviceLost = 1141;
inline constexpr int kMsgNotReadable = 1142;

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
