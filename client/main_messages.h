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

// Boxes with a text of the program's own, not from the message table, carry this id.
inline constexpr int kOwnTextBox = 0;
// The reader could not store its reading: the data folder's disk is full or read-only. The
// folder and the system's reason follow on the next line.
inline constexpr char kDiskProblemText[] =
    "计步器数据无法保存：磁盘已满或数据文件夹只读，请腾出磁盘空间后重新插入计步器。\n";
// The service answered the reader's request with a refusal (no network at fault).
inline constexpr char kServiceRefusedText[] =
    "Podrix网服务器拒绝了本程序的请求，请检查程序的服务设置或联系客服。";
// The service announced a new version: the question, then the address it gave.
inline constexpr char kUpdateCaption[] = "新版本";
inline constexpr char kUpdateQuestion[] = "Podrix网客户端有新版本，是否打开下载页面？\n";

}  // namespace podrix
