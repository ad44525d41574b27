// Reading what a client sends: the encrypted wrapper, the request document inside it and the
// records of an upload. Every problem is reported with a result code of the service and a text
// for the log and the answer; nothing is guessed or silently dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/service_store.h"

namespace pugi {
class xml_document;
}

namespace podrix::service {

// Result codes the service adds to the client's for requests it cannot take.
enum RequestErrorCode {
    kNotDecryptable = 9001,  // no wrapper, bad Base64, bad padding, not encrypted
    kKeyMismatch = 9002,     // the wrapper's key serial is not the device's
    kNotADocument = 9003,    // plaintext not in the code page or not an XML document
    kUnknownCommand = 9004,
    kBadElement = 9005,  // an element is missing or its value is not valid
    kUnsupportedModel = 9006,
};

struct RequestError {
    int code = 0;
    std::string text;  // UTF-8, says what was wrong
};

// A parsed request document (root "xml"); texts are UTF-8.
class RequestDocument {
public:
    RequestDocument();
    ~RequestDocument();
    RequestDocument(RequestDocument&&) noexcept;
    RequestDocument& operator=(RequestDocument&&) noexcept;

    // Parses UTF-8 text. False with `error` when it is not one well-formed document with the
    // root element "xml".
    bool Parse(const std::string& utf8, RequestError* error);

    // Text of the first child of the root with this name; nullopt when absent.
    std::optional<std::string> Text(const char* name) const;
    bool Has(const char* name) const;
    // Text of a child of the root's first element `parent` (e.g. BindInfo/GoalStepNum).
    std::optional<std::string> TextIn(const char* parent, const char* name) const;

    // The records of a DataUpload: DayInfo's `day` elements and HourInfo's `hours` elements,
    // each hourN turned into its hour key (hour24 and hour25 are hours 0 and 1 of the next
    // day). False with `error` (code kBadElement) for anything that is not as the client writes
    // it: a missing container, an unknown element, a bad date or number.
    bool ReadUpload(std::vector<DayRecord>* days, std::vector<HourRecord>* hours,
                    RequestError* error) const;

private:
    std::unique_ptr<pugi::xml_document> m_doc;
};

// The wrapper around an encrypted request.
struct Wrapper {
    std::string keySerial;  // in the code page, as the client formed it
    std::string clientVersion;
    std::string ciphertext;  // Base64
};

// Reads the wrapper from the SOAP parameter (UTF-8). A plain request document (it has
// `commond`) is refused: only the lookup travels unencrypted.
std::optional<Wrapper> ReadWrapperText(const std::string& in0, RequestError* error);

// Decrypts the wrapper and parses the plaintext (code page) into a document.
std::optional<RequestDocument> OpenWrapper(const Wrapper& wrapper, RequestError* error);

// Whole decimal numbers in the int range, an optional "-" allowed.
std::optional<int> ParseInt(const std::string& text);
std::optional<double> ParseDouble(const std::string& text);

}  // namespace podrix::service
