/*
 * Keeps an XmlDocument whose root is "xml", converting each UTF-8 name and value to wide text when
 * it is added and the finished document back to UTF-8 in Text.
 */
#include "service/response_builder.h"

#include "foundation/codepage.h"

namespace podrix::service {

ResponseBuilder::ResponseBuilder() {
    m_doc.AddRootElement(u"xml");
}

ResponseBuilder& ResponseBuilder::Add(const char* name, const std::string& value) {
    m_doc.AddChildElement(Utf8ToWide(name), Utf8ToWide(value));
    return *this;
}

ResponseBuilder& ResponseBuilder::Add(const char* name, int value) {
    return Add(name, std::to_string(value));
}

ResponseBuilder& ResponseBuilder::Into() {
    m_doc.IntoElement();
    return *this;
}

ResponseBuilder& ResponseBuilder::Out() {
    m_doc.OutOfElement();
    return *this;
}

std::string ResponseBuilder::Text() const {
    return WideToUtf8(m_doc.DocumentText());
}

}  // namespace podrix::service
