#include "foundation/model_table.h"

namespace podrix {
namespace {

const ModelEntry* Find(int typeCode) {
    for (const ModelEntry& m : kModelTable) {
        if (m.typeCode == typeCode) return &m;
    }
    return nullptr;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const char* ModelName(int typeCode) {
    const ModelEntry* m = Find(typeCode);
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

bool IsReadByReader(int typeCode) {
    const ModelEntry* m = Find(typeCode);
    return m != nullptr && m->readByReader;
}

int ReaderDoneMessage(int typeCode) {
    const ModelEntry* m = Find(typeCode);
    return m != nullptr && m->readByReader ? m->doneMessage : 0;
}

}  // namespace podrix
