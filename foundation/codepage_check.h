// The programs' check of the CODE_PAGE setting at start.
#pragma once

namespace podrix {

// Whether the code page of the CODE_PAGE setting is one this system converts (to and from
// UTF-16). Without one no file, log line or request can be read or written: the programs refuse
// to start.
bool CodePageKnown();
// The programs' one line for an unknown code page, on standard error; returns exit status 2.
int UnknownCodePage(const char* program);

}  // namespace podrix
