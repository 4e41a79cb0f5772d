/*
 * Registered symbols live in a function-local static vector built on first call, so registrations
 * from other static initialisers find it ready.
 */
#include "VESK_SymbolRegistry.h"

#include <cstring>

namespace VESK {

std::vector<DynamicSymbolRegistry::DynamicSymbol>& DynamicSymbolRegistry::getRegisteredSymbols()
{
    static std::vector<DynamicSymbol> symbols;
    return symbols;
}

void DynamicSymbolRegistry::registerSymbol(const char* name, void* pointer)
{
    DynamicSymbol symbol{};
    if (name != nullptr) {
        // At most 255 bytes are copied, and the zeroed struct supplies the terminator.
        std::memcpy(symbol.name, name, ::strnlen(name, sizeof(symbol.name) - 1));
    }
    symbol.pointer = pointer;
    getRegisteredSymbols().push_back(symbol);
}

} // namespace VESK
