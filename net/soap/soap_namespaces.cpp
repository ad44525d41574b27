#include "net/soap/soap_namespaces.h"

#include <string>

#include "stdsoap2.h"

namespace podrix {

const Namespace* SoapNamespaces() {
    // Read once: a context's table must not change under it.
    static const std::string ns1 = kNs1Uri.Value();
    static const std::string as = kAsUri.Value();
    static const Namespace table[] = {
        {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/",
         "http://www.w3.org/*/soap-envelope", nullptr},
        {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/",
         "http://www.w3.org/*/soap-encoding", nullptr},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance",
         "http://www.w3.org/*/XMLSchema-instance", nullptr},
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
        {"ns1", ns1.c_str(), nullptr, nullptr},
        {"AS", as.c_str(), nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr}};
    return table;
}

}  // namespace podrix
