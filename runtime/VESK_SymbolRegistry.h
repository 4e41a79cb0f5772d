#pragma once
// A process-wide list of named symbols that outside code can look up.
#include <vector>

namespace VESK {

class DynamicSymbolRegistry {
public:
    struct DynamicSymbol {
        char name[256]; // zero-terminated; longer names keep their first 255 characters
        void* pointer;
    };

    // Appends without a lock: meant for static initialisation.
    static void registerSymbol(const char* name, void* pointer);

    // Created on first use, destroyed at exit.
    static std::vector<DynamicSymbol>& getRegisteredSymbols();
};

} // namespace VESK
