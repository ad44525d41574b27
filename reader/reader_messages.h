// Window messages the reader program receives from the main program and posts back to it.
// Every message carries its own number in wParam and 0 in lParam.
#pragma once

#include <cstdint>

namespace podrix::reader {

// Main program -> reader.
inline constexpr std::uint32_t WM_PEDQS530REPEATREAD = 1139;  // full reading of the port.txt port
inline constexpr std::uint32_t kMsgPedometerPulledOut = 1162;
inline constexpr std::uint32_t kMsgReadWithoutServer = 1163;  // reading without the server

// Reader -> main program: a full reading is complete, one message per model.
inline constexpr std::uint32_t kMsgReadQS510 = 1124;
inline constexpr std::uint32_t kMsgReadQS530 = 1132;
inline constexpr std::uint32_t kMsgReadQS541 = 1144;
inline constexpr std::uint32_t kMsgReadQS542 = 1147;
inline constexpr std::uint32_t kMsgReadQS543 = 1150;
// Reader -> main program: other outcomes.
inline constexpr std::uint32_t kMsgBindFailed = 1140;     // server address or bind check failed
inline constexpr std::uint32_t kMsgDeviceLost = 1141;     // the server reports the device lost
inline constexpr std::uint32_t kMsgReadFailed = 1142;     // the pedometer could not be read
inline constexpr std::uint32_t kMsgReadCacheDone = 1164;  // reading without the server complete

// The "reading complete" message of a model type code; 0 for a code without one.
inline std::uint32_t ModelMessage(int modelType) {
    switch (modelType) {
        case 1:
            return kMsgReadQS510;
        case 2:
            return kMsgReadQS530;
        case 4:
            return kMsgReadQS541;
        case 5:
            return kMsgReadQS542;
        case 6:
            return kMsgReadQS543;
        default:
            return 0;
    }
}

}  // namespace podrix::reader
