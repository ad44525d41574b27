/*
 * Answers each question about a pedometer model by a linear scan of kModelTable, matching on type
 * code, name or done message. The lookups by type code go through FindModel, so a code not in the
 * table gives nullptr, false, kNone, 0 or an empty hardware code rather than an error. Each scan
 * returns the first matching row, so table order decides between duplicates.
 */
#include "foundation/model_table.h"

namespace podrix {
namespace {

// ASCII only: bytes outside A to Z, including high bytes of multibyte text, come back unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Different lengths are unequal at once, so "QS53" never matches "QS530".
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const ModelEntry* FindModel(int typeCode) {
    for (const ModelEntry& m : kModelTable) {
        if (m.typeCode == typeCode) return &m;
    }
    return nullptr;
}

bool IsKnownModel(int typeCode) {
    return FindModel(typeCode) != nullptr;
}

const char* ModelName(int typeCode) {
    const ModelEntry* m = FindModel(typeCode);
    return m != nullptr ? m->name : nullptr;
}

int ModelTypeCode(std::string_view name) {
    for (const ModelEntry& m : kModelTable) {
        if (name == m.name) return m.typeCode;
    }
    return kUnknownModelType;
}

int ModelTypeCodeIgnoreCase(std::string_view name) {
    for (const ModelEntry& m : kModelTable) {
        if (EqualsIgnoreCase(name, m.name)) return m.typeCode;
    }
    return kUnknownModelType;
}

bool ModelHas(int typeCode, ModelFeature feature) {
    const ModelEntry* m = FindModel(typeCode);
    return m != nullptr && (m->features & static_cast<unsigned>(feature)) != 0;
}

ClockPolicy ModelClockPolicy(int typeCode) {
    const ModelEntry* m = FindModel(typeCode);
    return m != nullptr ? m->clock : ClockPolicy::kNone;
}

bool IsReadByReader(int typeCode) {
    return ModelHas(typeCode, ModelFeature::kReadByReader);
}

int ReaderDoneMessage(int typeCode) {
    const ModelEntry* m = FindModel(typeCode);
    // m is dereferenced only when IsReadByReader is true, which implies FindModel found a row; the
    // QS322 (code 3) lacks the bit and gets 0.
    return IsReadByReader(typeCode) ? m->doneMessage : 0;
}

int ModelOfDoneMessage(int message) {
    for (const ModelEntry& m : kModelTable) {
        if (m.doneMessage == message) return m.typeCode;
    }
    return kUnknownModelType;
}

int ModelAssumedWithoutPort() {
    // The first row with the bit wins; in this table that is the QS322, so the result is 3.
    for (const ModelEntry& m : kModelTable) {
        if ((m.features & static_cast<unsigned>(ModelFeature::kAssumedWithoutPort)) != 0)
            return m.typeCode;
    }
    return kUnknownModelType;
}

const char* ModelHardwareCode(int typeCode) {
    const ModelEntry* m = FindModel(typeCode);
    return m != nullptr ? m->hardwareCode : "";
}

}  // namespace podrix
