// The pedometer models the programs know, with the type codes both programs write into file
// names, logs and requests, and how each model is treated: whether the reader reads it, how its
// clock is looked after, what it supports and what the service answers for it. Every model check
// asks this table, so a new model or a model that behaves differently is one row here.
#pragma once

#include <string_view>

#include "foundation/program_messages.h"

namespace podrix {

// How the main program looks after a model's clock after an upload.
enum class ClockPolicy {
    kNone,          // not at all
    kFarOffPrompt,  // computes the far-off flag (25 hours or more) and asks the user to set it
    kAutoCorrect,   // sets the pedometer to the server's time itself when it is a little off
};

// What a model has or how it is served; a row's `features` combines these bits.
enum class ModelFeature : unsigned {
    // podrixCOM reads it and tells it from the type text of its machine data.
    kReadByReader = 1u << 0,
    // Its port's friendly name names it, which tells the model before the pedometer is asked.
    kNamedByPort = 1u << 1,
    // The reader makes sure its D1 flag is 1; the pedometer has the flag.
    kD1Flag = 1u << 2,
    // The pedometer keeps a warranty date; the reader logs it.
    kWarrantyDate = 1u << 3,
    // Morning and evening targets with the competition rules: the settings form with targets,
    // the targets written after registration and binding, the rule request after an upload.
    kMorningEvening = 1u << 4,
    // The address lookup (ServerURL) and the bind check (BindingQuery) serve it; every other
    // command that carries a DeviceType takes any model of the table.
    kLookupAndBindCheck = 1u << 5,
    // The maker's sibling program reads it: its message ends that program and shows no reading
    // animation.
    kReadBySibling = 1u << 6,
    // The model the main program takes for a reading message when it knows no pedometer port.
    kAssumedWithoutPort = 1u << 7,
};

constexpr unsigned operator|(ModelFeature a, ModelFeature b) {
    return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, ModelFeature b) {
    return a | static_cast<unsigned>(b);
}

struct ModelEntry {
    const char* name;  // exactly as in file names, e.g. "QS530"
    int typeCode;      // 1 to 6
    int doneMessage;   // the "reading complete" message of this model
    ClockPolicy clock;
    unsigned features;         // ModelFeature bits
    const char* hardwareCode;  // in the type text of a simulated pedometer; "" for none
};

inline constexpr int kUnknownModelType = 0;
// Passed to the device library only; never a model of its own.
inline constexpr char kModelFamilyName[] = "QS5XX";

namespace model_rows {
using F = ModelFeature;
inline constexpr unsigned kReaderModel = F::kReadByReader | F::kLookupAndBindCheck;
inline constexpr unsigned kNewerModel =
    kReaderModel | F::kD1Flag | F::kWarrantyDate | F::kMorningEvening;
}  // namespace model_rows

inline constexpr ModelEntry kModelTable[] = {
    {"QS510", 1, kMsgReadQS510, ClockPolicy::kFarOffPrompt,
     model_rows::kReaderModel | ModelFeature::kNamedByPort, ""},
    {"QS530", 2, kMsgReadQS530, ClockPolicy::kFarOffPrompt,
     model_rows::kReaderModel | ModelFeature::kNamedByPort | ModelFeature::kWarrantyDate, ""},
    {"QS322", 3, kMsgReadQS322, ClockPolicy::kNone,
     ModelFeature::kWarrantyDate | ModelFeature::kReadBySibling | ModelFeature::kAssumedWithoutPort,
     ""},
    {"QS541", 4, kMsgReadQS541, ClockPolicy::kAutoCorrect, model_rows::kNewerModel, "0bd202"},
    {"QS542", 5, kMsgReadQS542, ClockPolicy::kAutoCorrect, model_rows::kNewerModel, "0bd302"},
    {"QS543", 6, kMsgReadQS543, ClockPolicy::kAutoCorrect, model_rows::kNewerModel, "0bd402"},
};

// The row of a type code; nullptr when the code is not in the table.
const ModelEntry* FindModel(int typeCode);
// True when the code is a model of the table (1 to 6).
bool IsKnownModel(int typeCode);
// The model name for a type code; nullptr when the code is not in the table.
const char* ModelName(int typeCode);
// The type code for a model name compared exactly; kUnknownModelType when unknown.
int ModelTypeCode(std::string_view name);
// The same without regard to ASCII case ("qs530" gives 2), as the connect-info reader compares.
int ModelTypeCodeIgnoreCase(std::string_view name);
// True when the model has the feature; false for a code not in the table.
bool ModelHas(int typeCode, ModelFeature feature);
// How the main program looks after the model's clock; kNone for a code not in the table.
ClockPolicy ModelClockPolicy(int typeCode);
// True for the five models podrixCOM reads (every code but the QS322's).
bool IsReadByReader(int typeCode);
// The message the reader posts when a reading of this model is complete; 0 for a model the
// reader does not read.
int ReaderDoneMessage(int typeCode);
// The model whose "reading complete" message this is (the QS322's too, which only another
// program sends); kUnknownModelType for any other message.
int ModelOfDoneMessage(int message);
// The model the main program takes when it knows no pedometer port.
int ModelAssumedWithoutPort();
// The hardware code in a simulated pedometer's type text; "" when the model shows none.
const char* ModelHardwareCode(int typeCode);

}  // namespace podrix
