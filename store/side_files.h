// The small files beside the device data files: port.txt (main program -> reader program),
// the temp init file (reader -> main), the update marker, and the proxy settings file.
// All are single-byte text in the code page of the CODE_PAGE setting.
#pragma once

#include <optional>
#include <string>

#include "foundation/codepage.h"
#include "foundation/proxy_settings.h"

namespace podrix {

inline constexpr char kPortFileName[] = "port.txt";                       // application folder
inline constexpr char kTempInitFileName[] = "podrixComTempInitInfo.dat";  // data folder
inline constexpr char kUpdateMarkerFileName[] = "updateInfo.dat";         // data folder
inline constexpr char kProxyFileName[] = "proxy.dat";                     // application folder

// port.txt: the port text (e.g. "COM5") without line end. `appDir` is the application folder
// without the trailing "/". A text that is empty, longer than 31 characters or holds control
// characters is refused (logged, false).
bool WritePortFile(const std::string& appDir, const std::string& portText);
// The port text of port.txt (first line, at most 31 characters, trailing TAB, LF, CR removed);
// nullopt when the file is missing or holds no text.
std::optional<std::string> ReadPortFile(const std::string& appDir);
// The port number text: the port text without its first three characters ("COM12" -> "12").
std::string PortNumberText(const std::string& portText);

// The temp init file: "stride,goal,weight,serial" CR LF (note the order).
struct TempInitInfo {
    int m_Stride = 0;
    int m_Goal = 0;
    int m_Weight = 0;
    std::string m_DeviceSerial;
};
// `dataDir` with the trailing "/". The serial must be a safe name part (see device_files.h).
bool WriteTempInitInfo(const std::string& dataDir, const TempInitInfo& info);
// nullopt (logged) when the file is missing or its first line is unusable (fewer than four
// fields, too long, binary).
std::optional<TempInitInfo> ReadTempInitInfo(const std::string& dataDir);

// updateInfo.dat: an empty file whose presence marks that the updater was started. Up to three
// attempts.
bool WriteUpdateMarker(const std::string& dataDir);

// proxy.dat: "TYPE=0|1", "UserName=<name>", "UserPwd=<protected password>", separated by
// CR CR LF, the last line without line end. The password never reaches the file or a log in the
// clear; a plain password written by an earlier version is still read.
// Reads `path`, creating it with "TYPE=0" when it does not exist. Returns the TYPE value, -1
// when the file has no TYPE line, 0 (logged) when it can neither be read nor created.
int ReadProxyFile(const std::string& path, ProxySettings& settings);
// The settings of proxy.dat in application folder `appDataDir` (made when missing); proxy off
// when the folder is unknown.
ProxySettings ReadProxySettings(const std::string& appDataDir);
// As ReadProxySettings, but the stored user name and password are read whatever TYPE says, so
// a form can keep them across a time with the proxy off.
ProxySettings ReadProxyLogin(const std::string& appDataDir);
// The device serial of the temp init file in the data folder of application folder
// `appDataDir`; nullopt when the folder is unknown or the file cannot be read.
std::optional<std::string> StoredDeviceSerial(const std::string& appDataDir);
// `typeText` is "0" or "1". False (logged) when a value is refused (control characters, a user
// name or password the code page cannot hold), the password cannot be protected, or the file
// cannot be written.
bool WriteProxyFile(const std::string& path, const std::string& typeText,
                    const WideString& userName, const WideString& password);

}  // namespace podrix
