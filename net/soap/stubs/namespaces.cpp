// gSOAP's runtime library refers to a global table named `namespaces`; the programs install the
// table built from the settings (podrix::SoapNamespaces) on every context, so this one only
// carries the defaults.
#include "stdsoap2.h"

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope",
     nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding",
     nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", "urn:podrix:service", nullptr, nullptr},
    {"AS", "urn:podrix:servercontrol", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};
