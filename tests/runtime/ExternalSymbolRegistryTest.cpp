/*
 * Checks the process-wide symbol registry and the host function lookup. The registry already holds
 * the loader factory before any test body runs, and registerSymbol appends to it, cutting names at
 * 255 characters. find walks the registry by exact name. hostFunctionGetter maps a fixed set of
 * names to host functions and gives null for anything else, including a null name.
 */
#include "VESK.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using VESK::DynamicSymbolRegistry;

namespace {

// A linear search by exact name that returns the first match, or null when no registered symbol
// has that name.
const DynamicSymbolRegistry::DynamicSymbol* find(const char* name)
{
    for (const auto& symbol : DynamicSymbolRegistry::getRegisteredSymbols()) {
        if (std::strcmp(symbol.name, name) == 0) {
            return &symbol;
        }
    }
    return nullptr;
}

// Only its address matters: it gives registerSymbol a non-null pointer that the test can compare
// against.
int g_marker;

} // namespace

TEST(ExternalSymbolRegistry, HoldsTheLoaderFactoryFromStaticInitialisation)
{
    const auto* symbol = find("ExternalLoaderFactory");
    ASSERT_NE(symbol, nullptr);
    // The entry must point at the factory itself, so the cast below calls the real function.
    ASSERT_EQ(symbol->pointer, reinterpret_cast<void*>(&ExternalLoaderFactory));

    // Through the registered pointer: a loader the caller owns and deletes through its base.
    using Factory = VESK::ExternalLoader* (*)(const char*, const char*, const char*);
    const auto factory = reinterpret_cast<Factory>(symbol->pointer);
    // The library name and path lead nowhere, so this shows that a loader still comes back for a
    // missing library and reports no parameters; unique_ptr deletes it through ExternalBase.
    std::unique_ptr<VESK::ExternalBase> external(factory("ignored", "vk_registry_absent", "/nonexistent"));
    ASSERT_NE(external, nullptr);
    EXPECT_EQ(external->getNumParameters(), 0u);
}

TEST(ExternalSymbolRegistry, AppendsAndCutsLongNamesTo255Characters)
{
    // The registry may already hold entries, so the new ones are found by their offset from this
    // count.
    const std::size_t before = DynamicSymbolRegistry::getRegisteredSymbols().size();
    // The name is 300 characters long: the first 255 'a' must survive and the 45 'b' must be
    // dropped.
    const std::string longName = std::string(255, 'a') + std::string(45, 'b');
    DynamicSymbolRegistry::registerSymbol(longName.c_str(), &g_marker);
    DynamicSymbolRegistry::registerSymbol("short", nullptr);

    const auto& symbols = DynamicSymbolRegistry::getRegisteredSymbols();
    ASSERT_EQ(symbols.size(), before + 2);
    EXPECT_EQ(std::string(symbols[before].name), std::string(255, 'a'));
    // Index 255 holds the terminator, so each stored name has room for 256 bytes.
    EXPECT_EQ(symbols[before].name[255], '\0');
    EXPECT_EQ(symbols[before].pointer, &g_marker);
    EXPECT_STREQ(symbols[before + 1].name, "short");
    EXPECT_EQ(symbols[before + 1].pointer, nullptr);
}

TEST(ExternalHostFunctions, OfferTheListedNamesOnly)
{
    for (const char* name : {"getInterfaceVersion", "scheduleClockEvent", "scheduleClockEventWithValue",
                             "flushClockEvents", "flushClockEventsWithValue", "sendMidiEvent", "sendMidiEventList",
                             "getCurrentTime", "sendOutlet", "log"}) {
        EXPECT_NE(VESK::hostFunctionGetter(name), nullptr) << name;
    }
    // These near misses are a wrong case, a trailing space, the empty string and names that are
    // not host functions; all must give null, so matching is exact.
    for (const char* name : {"sendMessage", "", "Log", "getInterfaceVersion ", "ext_initialize"}) {
        EXPECT_EQ(VESK::hostFunctionGetter(name), nullptr) << '"' << name << '"';
    }
    EXPECT_EQ(VESK::hostFunctionGetter(nullptr), nullptr);

    EXPECT_EQ(VESK::hostFunctionGetter("log"), reinterpret_cast<VESK::ExtFunction>(&VESK::consolelog));
    int major = 0;
    int minor = -1;
    // The function is called through the returned pointer, and minor starts at -1 so the check
    // proves it was written.
    reinterpret_cast<VESK::HostFn::GetInterfaceVersion>(VESK::hostFunctionGetter("getInterfaceVersion"))(&major,
                                                                                                          &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}
