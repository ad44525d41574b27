// The SOAP namespace table of both bindings, built from the settings. The table must equal the
// server's service description, so the two service URIs are settings rather than constants.
#pragma once

#include "foundation/settings.h"

struct Namespace;

namespace podrix {

inline constexpr Setting kNs1Uri{"NS1_URI", "urn:podrix:service"};
inline constexpr Setting kAsUri{"AS_URI", "urn:podrix:servercontrol"};

// SOAP-ENV, SOAP-ENC, xsi, xsd (2001), ns1, AS, in this order. The table is built on first use
// and lives for the whole process; gSOAP contexts keep pointers into it.
const Namespace* SoapNamespaces();

}  // namespace podrix
