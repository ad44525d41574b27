/*
 * Defines the main program's shared values with their start values; ResetMainGlobals puts every
 * one back to empty or zero.
 */
#include "client/globals.h"

namespace podrix {

std::string g_PortName;
std::string g_AppDataDir;
std::atomic<std::uint8_t> podrixCOMStartFlag{0};
std::atomic<std::uint8_t> g_WorkerDone{0};
std::atomic<int> g_KivType{0};

void ResetMainGlobals() {
    g_PortName.clear();
    g_AppDataDir.clear();
    podrixCOMStartFlag = 0;
    g_WorkerDone = 0;
    g_KivType = 0;
}

}  // namespace podrix
