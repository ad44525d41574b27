// Finding the user's web browser: the program path the desktop's default handler runs.
//
// The desktop is asked through xdg-settings (and xdg-mime); the handler's .desktop file gives
// the Exec line, whose program is looked up in PATH when it is not an absolute path. Only fixed
// arguments are passed to those tools, never outside text.
#pragma once

#include <string>
#include <string_view>

#include "foundation/codepage.h"

namespace podrix::platform {

// The default browser's program path (UTF-16 of its UTF-8 file name): the http handler, else
// the ftp handler, else the text/html handler. Empty when unknown or not runnable.
WideString GetDefaultBrowser();
// The same from the ftp handler only.
WideString GetFtpBrowser();

// The pieces, for tests. The Exec value of the [Desktop Entry] group of a .desktop file (empty
// when missing), and the program of an Exec value: a line that starts with a double quote is
// read like a registered command line (ProgramPathFromCommand), any other gives its first word.
std::string DesktopEntryExec(std::string_view desktopFile);
std::string ProgramOfExec(std::string_view exec);

}  // namespace podrix::platform
