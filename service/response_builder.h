// Builds a response document in the client's document form (root "xml", one tag per line).
// Values are UTF-8; the finished text is UTF-8, ready to be the SOAP result `out`.
#pragma once

#include <string>

#include "net/wire/xml_document.h"

namespace podrix::service {

class ResponseBuilder {
public:
    ResponseBuilder();
    // Appends an element below the current one; an empty value gives an empty-element tag.
    ResponseBuilder& Add(const char* name, const std::string& value = std::string());
    ResponseBuilder& Add(const char* name, int value);
    // Steps into the element added last / back out of it.
    ResponseBuilder& Into();
    ResponseBuilder& Out();
    std::string Text() const;

private:
    XmlDocument m_doc;
};

}  // namespace podrix::service
