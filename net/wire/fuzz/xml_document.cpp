// The parser and the cursor on arbitrary text, then the writer on whatever was indexed.
#include "net/wire/xml_document.h"

#include "net/wire/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    podrix::fuzz::QuietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text = podrix::fuzz::Text(data, size);
    podrix::DecodeXmlReferences(text);

    podrix::XmlDocument doc;
    doc.SetDocument(text);
    // Walk down the first child of every level and read what is there, as the readers do.
    for (int level = 0; level < 64; ++level) {
        while (doc.FindChildElement(doc.ChildName().empty() ? u"a" : doc.ChildName())) {
            doc.ChildText();
            doc.ChildAttribute(u"b");
        }
        if (!doc.FindChildElement(u"a") && doc.ChildName().empty()) break;
        if (!doc.IntoElement()) break;
    }
    while (doc.OutOfElement()) {
    }
    doc.AddChildElement(u"added", text.substr(0, 64));
    doc.SetAttribute(u"k", text.substr(0, 16));
    doc.DocumentText();
    return 0;
}
