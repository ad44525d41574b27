// The pedometer models the programs know, with the type codes both programs write into file
// names, logs and requests. One table serves names, codes and which models the reader program
// reads, so model checks are not spread through the code.
#pragma once

#include <string_view>

#include "foundation/program_messages.h"

namespace podrix {

struct ModelEntry {
    const char* name;   // exactly as in file names, e.g. "QS530"
    int typeCode;       // 1 to 6
    bool readByReader;  // podrixCOM reads this model
    int doneMessage;    // the reader's "reading complete" message for this model
};

inline constexpr int kUnknownModelType = 0;
// Passed to the device library only; never a model of its own.
inline constexpr char kModelFamilyName[] = "QS5XX";

inline constexpr ModelEntry kModelTable[] = {
    {"QS510", 1, true, kMsgReadQS510},  {"QS530", 2, true, kMsgReadQS530},
    {"QS322", 3, false, kMsgReadQS322}, {"QS541", 4, true, kMsgReadQS541},
    {"QS542", 5, true, kMsgReadQS542},  {"QS543", 6, true, kMsgReadQS543},
};

// The model name for a type code; nullptr when the code is not in the table.
const char* ModelName(int typeCode);
// The type code for a model name compared exactly; kUnknownModelType when unknown.
int ModelTypeCode(std::string_view name);
// The same without regard to ASCII case ("qs530" gives 2), as the connect-info reader compares.
int ModelTypeCodeIgnoreCase(std::string_view name);
// True for the five models podrixCOM reads (every code but the QS322's).
bool IsReadByReader(int typeCode);
// The message the reader posts when a reading of this model is complete; 0 for a model the
// reader does not read.
int ReaderDoneMessage(int typeCode);

}  // namespace podrix
