/*
 * Loads the component library and checks what it exports: the factory and the descriptions it
 * accepts, the identity accessors and their values, further symbols that must resolve inside this
 * library, and the component's lifecycle. The lifecycle tests cover opening, initializing, closing
 * and reopening, selector lookup, calls on an unopened component, refused initialize settings, and
 * main-thread-only calls made from another thread.
 */
#include "AUHostFixture.h"

#include <cstring>
#include <thread>

using namespace ombrelo_host_test;

TEST(AUFactory, ExportedAndRefusesOtherComponents) {
    ASSERT_NE(library(), nullptr) << dlerror();
    auto factory = symbol<VESK_AUFactoryProc>("VESK_Plugin_AUFactory");
    ASSERT_NE(factory, nullptr);
    // A null description gives no component, as does each description below, which differs from
    // ours in one field or is all zero.
    EXPECT_EQ(factory(nullptr), nullptr);

    struct Case {
        const char* what;
        VESK_AUComponentDescription description;
    };
    const Case others[] = {
        {"plain effect type", {kVESK_AUType_Effect, kVESK_AUSubType_Ombrelo, kVESK_AUManufacturer_Zamu, 0, 0}},
        {"other subtype", {kVESK_AUType_MusicEffect, VESK_AU_FOURCC('W', 'q', '4', 'm'), kVESK_AUManufacturer_Zamu, 0, 0}},
        {"other maker", {kVESK_AUType_MusicEffect, kVESK_AUSubType_Ombrelo, VESK_AU_FOURCC('Z', 'a', 'm', 'v'), 0, 0}},
        {"all zero", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : others) EXPECT_EQ(factory(&c.description), nullptr) << c.what;

    const VESK_AUComponentDescription ours = ombreloDescription();
    // Made by the factory but never opened.
    VESK_AUPlugInInterface* component = factory(&ours);
    ASSERT_NE(component, nullptr);
    // Closing a component that was never opened only frees it.
    EXPECT_EQ(component->Close(component), kVESK_AUNoErr);
}

// Each accessor is looked up by its exported name; names and versions must match exactly, while
// the website and e-mail need only be non-null and non-empty.
TEST(AUIdentity, AccessorsReturnThePluginIdentity) {
    using Text = const char* (*)();
    using Code = int32_t (*)();
    const struct {
        const char* name;
        const char* value;
    } texts[] = {
        {"JuceStatic_Plugin_Name", "Ombrelo"},
        {"JuceStatic_Plugin_VersionString", "0.0.1"},
        {"JuceStatic_Plugin_Manufacturer", "ZAMUR"},
    };
    for (const auto& t : texts) {
        auto accessor = symbol<Text>(t.name);
        ASSERT_NE(accessor, nullptr) << t.name;
        EXPECT_STREQ(accessor(), t.value) << t.name;
    }
    for (const char* name : {"JuceStatic_Plugin_ManufacturerWebsite", "JuceStatic_Plugin_ManufacturerEmail"}) {
        auto accessor = symbol<Text>(name);
        ASSERT_NE(accessor, nullptr) << name;
        ASSERT_NE(accessor(), nullptr) << name;
        EXPECT_GT(std::strlen(accessor()), 0u) << name;
    }
    const struct {
        const char* name;
        int32_t value;
    } codes[] = {
        {"JuceStatic_Plugin_Code", 0x5771346E},
        {"JuceStatic_Plugin_VersionCode", 1},
        {"JuceStatic_Plugin_ManufacturerCode", 0x5A616D75},
    };
    for (const auto& c : codes) {
        auto accessor = symbol<Code>(c.name);
        ASSERT_NE(accessor, nullptr) << c.name;
        EXPECT_EQ(accessor(), c.value) << c.name;
    }
    // The codes the host matches components by are the same four characters.
    EXPECT_EQ(kVESK_AUSubType_Ombrelo, 0x5771346Eu);
    EXPECT_EQ(kVESK_AUManufacturer_Zamu, 0x5A616D75u);
}

// What the VST3 binary exports besides its own entry: the runtime's external loader,
// its logger (a C++ variable, under its mangled name) and the patch's two entry points.
TEST(AUExports, RuntimeAndPatchEntryPointsAreDynamicSymbolsOfTheLibrary) {
    ASSERT_NE(library(), nullptr) << dlerror();
    for (const char* name : {"ExternalLoaderFactory", "GetPatcherFactoryFunction", "SetLogger", "_ZN4VESK6loggerE"}) {
        // dladdr maps the address back to the nearest symbol and the file holding it; equal names
        // show the address is that symbol's own.
        void* address = dlsym(library(), name);
        ASSERT_NE(address, nullptr) << name << ": " << dlerror();
        Dl_info info{};
        ASSERT_NE(dladdr(address, &info), 0) << name;
        EXPECT_STREQ(info.dli_sname, name);
        // Found in the stand-in itself, not in something it happens to load.
        EXPECT_NE(std::strstr(info.dli_fname, "libOmbreloAU"), nullptr) << name << " from " << info.dli_fname;
    }
    using Creator = void* (*)();
    // The exported function returns a creator, which must itself be non-null.
    auto creatorOf = symbol<Creator (*)()>("GetPatcherFactoryFunction");
    ASSERT_NE(creatorOf, nullptr);
    EXPECT_NE(creatorOf(), nullptr);
    // The logger is a variable, so its symbol is the variable's address, a pointer to the pointer
    // held there.
    auto logger = symbol<void**>("_ZN4VESK6loggerE");
    ASSERT_NE(logger, nullptr);
    EXPECT_NE(*logger, nullptr); // the process-wide logger exists once the library is loaded
}

TEST(AUComponentLifecycle, OpensClosesAndReopens) {
    // Two rounds, so the second round opens instances after the first round's are gone.
    for (int round = 0; round < 2; ++round) {
        AUComponent first;
        ASSERT_TRUE(first.isOpen()) << first.openStatus;
        {
            // Lives only in this block, so it ends while the first instance is still open.
            AUComponent second; // a second instance at the same time
            ASSERT_TRUE(second.isOpen()) << second.openStatus;
            EXPECT_EQ(second.initialize(48000.0, 256), kVESK_AUNoErr);
        }
        EXPECT_EQ(first.initialize(44100.0, 512), kVESK_AUNoErr);
        EXPECT_EQ(first.close(), kVESK_AUNoErr);
    }
}

TEST(AUComponentLifecycle, LookupKnowsEverySelectorAndNothingElse) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    // Every selector from Initialize through RunMessageLoop must resolve, so the selectors form
    // one unbroken range; zero and one past the last give null.
    for (int16_t selector = kVESK_AUSel_Initialize; selector <= kVESK_AUSel_RunMessageLoop; ++selector)
        EXPECT_NE(component.proc<VESK_AUMethod>(selector), nullptr) << selector;
    EXPECT_EQ(component.proc<VESK_AUMethod>(0), nullptr);
    EXPECT_EQ(component.proc<VESK_AUMethod>(kVESK_AUSel_RunMessageLoop + 1), nullptr);
}

TEST(AUComponentLifecycle, OperationsOnAnUnopenedComponentFail) {
    auto factory = symbol<VESK_AUFactoryProc>("VESK_Plugin_AUFactory");
    ASSERT_NE(factory, nullptr);
    const VESK_AUComponentDescription ours = ombreloDescription();
    VESK_AUPlugInInterface* component = factory(&ours);
    ASSERT_NE(component, nullptr);
    // Lookup answers on an unopened component, but the procedures it returns report NotOpen.
    auto initialize = reinterpret_cast<VESK_AUInitializeProc>(component->Lookup(kVESK_AUSel_Initialize));
    EXPECT_EQ(initialize(component, 48000.0, 64), kVESK_AUErr_NotOpen);
    float value = 0;
    auto get = reinterpret_cast<VESK_AUGetParameterProc>(component->Lookup(kVESK_AUSel_GetParameter));
    EXPECT_EQ(get(component, 0, &value), kVESK_AUErr_NotOpen);
    EXPECT_EQ(component->Close(component), kVESK_AUNoErr);
}

TEST(AUComponentLifecycle, InitializeRefusesUnusableSettings) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    const struct {
        double sampleRate;
        uint32_t maxFrames;
    } bad[] = {{0.0, 512}, {-44100.0, 512}, {NAN, 512}, {INFINITY, 512}, {48000.0, 0}, {48000.0, 0x80000000u}};
    for (const auto& b : bad)
        EXPECT_EQ(component.initialize(b.sampleRate, b.maxFrames), kVESK_AUErr_BadArgument)
            << b.sampleRate << " " << b.maxFrames;
    // After every refusal the component still initializes with usable settings.
    EXPECT_EQ(component.initialize(96000.0, 4096), kVESK_AUNoErr);
}

TEST(ThreadedAUComponentLifecycle, MainThreadCallsRefusedFromOtherThreads) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    VESK_AUStatus openOther = kVESK_AUNoErr, loopOther = kVESK_AUNoErr, closeOther = kVESK_AUNoErr;
    // On a second thread, opening another instance, running the message loop and closing each
    // report WrongThread.
    std::thread other([&] {
        AUComponent elsewhere;
        openOther = elsewhere.openStatus;
        loopOther = component.runMessageLoop(0);
        closeOther = component.close();
    });
    other.join();
    EXPECT_EQ(openOther, kVESK_AUErr_WrongThread);
    EXPECT_EQ(loopOther, kVESK_AUErr_WrongThread);
    EXPECT_EQ(closeOther, kVESK_AUErr_WrongThread);
    // The refused close left the component open, and its message loop still runs on the main
    // thread.
    EXPECT_TRUE(component.isOpen());
    EXPECT_EQ(component.runMessageLoop(0), kVESK_AUNoErr);
}
