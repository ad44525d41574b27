// The window messages between the two programs, used by both: the main program (podrix) and
// the reader program (podrixCOM). Every message carries its own number in wParam and 0 in
// lParam. The numbers are fixed: both programs of any version must agree on them.
#pragma once

namespace podrix {

// Main program -> reader program.
inline constexpr int WM_PEDQS530REPEATREAD = 1139;  // full reading of the port stored in port.txt
inline constexpr int kMsgPedometerPulledOut = 1162;
inline constexpr int kMsgReadWithoutServer = 1163;  // reading without the server

// Reader program -> main program: a full reading is complete, one message per model (the
// model table's `doneMessage`).
inline constexpr int kMsgReadQS510 = 1124;
inline constexpr int kMsgReadQS530 = 1132;
inline constexpr int kMsgReadQS322 = 1127;  // never sent: the reader does not read this model
inline constexpr int kMsgReadQS541 = 1144;
inline constexpr int kMsgReadQS542 = 1147;
inline constexpr int kMsgReadQS543 = 1150;
// Reader program -> main program: other outcomes.
inline constexpr int kMsgBindFailed = 1140;  // server address or bind check failed
// lParam of 1140 when the service could not be reached (no connection, a time-out, a failing
// proxy) rather than refused; 0 otherwise. A main program that reads only wParam sees 1140 as
// it always was.
inline constexpr long kBindFailedUnreachable = 1;
inline constexpr int kMsgDeviceLost = 1141;     // the server reports the device lost
inline constexpr int kMsgReadFailed = 1142;     // the pedometer could not be read
inline constexpr int kMsgReadCacheDone = 1164;  // reading without the server complete

// lParam of 1142 when the reading ended because its pedometer was pulled out or another one
// answered in its place: the answer concerns a pedometer that is gone; 0 otherwise.
inline constexpr long kReadFailedPedometerGone = 2;

}  // namespace podrix
