// The exported factory and the component interface it hands to the host.
#include "VESK_AUHost.h"
#include "VESK_AUInstance.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#if JUCE_LINUX || JUCE_BSD
namespace juce {
// JUCE's own plug-in message threads on this platform pump with it (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace {

using VESK::AUIdentity;
using VESK::AUInstance;

// Effects that take MIDI register as music effects; the factory serves only a description that
// matches all three codes.
constexpr AUIdentity kIdentity{
#if JucePlugin_WantsMidiInput
    kVESK_AUType_MusicEffect,
#else
    kVESK_AUType_Effect,
#endif
    static_cast<std::uint32_t>(JucePlugin_PluginCode), static_cast<std::uint32_t>(JucePlugin_ManufacturerCode)};

// The host holds this object through its VESK_AUPlugInInterface base; instance is set only between
// a successful open and close.
struct AUComponent : VESK_AUPlugInInterface {
    void* hostInstance = nullptr;
    std::unique_ptr<AUInstance> instance;
};

AUComponent* componentOf(void* self) {
    // Casts through the base so the pointer the factory returned maps back to its AUComponent.
    return self == nullptr ? nullptr : static_cast<AUComponent*>(static_cast<VESK_AUPlugInInterface*>(self));
}

AUInstance* instanceOf(void* self) {
    AUComponent* component = componentOf(self);
    return component == nullptr ? nullptr : component->instance.get();
}

bool onMessageThread() {
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // False while no MessageManager exists, so calls that need the message thread fail before the
    // first open.
    return manager != nullptr && manager->isThisTheMessageThread();
}

VESK_AUStatus open(void* self, void* hostInstance) {
    AUComponent* component = componentOf(self);
    // A second open on the same component is refused instead of replacing the live instance.
    if (component == nullptr || component->instance != nullptr) return kVESK_AUErr_BadArgument;
    // The first open makes its thread the message thread; later ones must share it.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && !onMessageThread())
        return kVESK_AUErr_WrongThread;
    // A construction failure becomes a status code instead of an exception passed to the host.
    try {
        component->instance = std::make_unique<AUInstance>(kIdentity);
    } catch (const std::exception&) {
        return kVESK_AUErr_Failed;
    }
    // Set only after construction succeeds, so a failed open leaves the component as it was.
    component->hostInstance = hostInstance;
    return kVESK_AUNoErr;
}

VESK_AUStatus close(void* self) {
    AUComponent* component = componentOf(self);
    if (component == nullptr) return kVESK_AUErr_BadArgument;
    // An opened component must be closed on the message thread; one never opened can be closed
    // from any thread.
    if (component->instance != nullptr && !onMessageThread()) return kVESK_AUErr_WrongThread;
    // Frees the component itself, so self must not be used after a successful close.
    delete component;
    return kVESK_AUNoErr;
}

// These forwarders return NotOpen before open or after a failed open; where an out-pointer is
// taken, it is checked for null before the instance is reached.
VESK_AUStatus initialize(void* self, double sampleRate, uint32_t maximumFrames) {
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->initialize(sampleRate, maximumFrames);
}

VESK_AUStatus uninitialize(void* self) {
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->uninitialize();
}

VESK_AUStatus render(void* self, const VESK_AURenderBlock* block) {
    if (block == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->render(*block);
}

VESK_AUStatus getParameterList(void* self, uint32_t* ids, uint32_t* count) {
    if (count == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->parameterList(ids, *count);
}

VESK_AUStatus getParameterInfo(void* self, uint32_t id, VESK_AUParameterInfo* info) {
    if (info == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->parameterInfo(id, *info);
}

VESK_AUStatus getParameter(void* self, uint32_t id, float* value) {
    if (value == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->getParameter(id, *value);
}

VESK_AUStatus setParameter(void* self, uint32_t id, float value) {
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->setParameter(id, value);
}

// text and capacity go to the instance unchecked.
VESK_AUStatus stringFromValue(void* self, uint32_t id, float value, char* text, uint32_t capacity) {
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->stringFromValue(id, value, text, capacity);
}

VESK_AUStatus valueFromString(void* self, uint32_t id, const char* text, float* value) {
    if (value == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->valueFromString(id, text, *value);
}

VESK_AUStatus getClassInfo(void* self, VESK_AUClassInfo** info) {
    if (info == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->getClassInfo(*info);
}

VESK_AUStatus setClassInfo(void* self, const VESK_AUClassInfo* info) {
    if (info == nullptr) return kVESK_AUErr_BadArgument;
    AUInstance* instance = instanceOf(self);
    return instance == nullptr ? kVESK_AUErr_NotOpen : instance->setClassInfo(*info);
}

// Needs no open instance, since the dictionary owns its own storage.
VESK_AUStatus releaseClassInfo(void*, VESK_AUClassInfo* info) {
    VESK::releaseAUClassInfo(info);
    return kVESK_AUNoErr;
}

// Drains every pending message, then sleeps 1 ms between polls until the time is up; with 0 ms it
// drains once and returns.
VESK_AUStatus runMessageLoop(void* self, int32_t milliseconds) {
    if (milliseconds < 0) return kVESK_AUErr_BadArgument;
    if (instanceOf(self) == nullptr) return kVESK_AUErr_NotOpen;
    // Only the thread the first open ran on may pump the messages.
    if (!onMessageThread()) return kVESK_AUErr_WrongThread;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kVESK_AUNoErr;
}

template <typename Proc>
VESK_AUMethod method(Proc proc) {
    // The explicit template argument makes each procedure convert to its own typed signature
    // first, so a mismatch fails to compile before the cast to the generic type.
    return reinterpret_cast<VESK_AUMethod>(proc);
}

VESK_AUMethod lookup(int16_t selector) {
    switch (selector) {
    case kVESK_AUSel_Initialize: return method<VESK_AUInitializeProc>(initialize);
    case kVESK_AUSel_Uninitialize: return method<VESK_AUUninitializeProc>(uninitialize);
    case kVESK_AUSel_Render: return method<VESK_AURenderProc>(render);
    case kVESK_AUSel_GetParameterList: return method<VESK_AUGetParameterListProc>(getParameterList);
    case kVESK_AUSel_GetParameterInfo: return method<VESK_AUGetParameterInfoProc>(getParameterInfo);
    case kVESK_AUSel_GetParameter: return method<VESK_AUGetParameterProc>(getParameter);
    case kVESK_AUSel_SetParameter: return method<VESK_AUSetParameterProc>(setParameter);
    case kVESK_AUSel_ParameterStringFromValue: return method<VESK_AUParameterStringFromValueProc>(stringFromValue);
    case kVESK_AUSel_ParameterValueFromString: return method<VESK_AUParameterValueFromStringProc>(valueFromString);
    case kVESK_AUSel_GetClassInfo: return method<VESK_AUGetClassInfoProc>(getClassInfo);
    case kVESK_AUSel_SetClassInfo: return method<VESK_AUSetClassInfoProc>(setClassInfo);
    case kVESK_AUSel_ReleaseClassInfo: return method<VESK_AUReleaseClassInfoProc>(releaseClassInfo);
    case kVESK_AUSel_RunMessageLoop: return method<VESK_AURunMessageLoopProc>(runMessageLoop);
    // Unknown selectors get null.
    default: return nullptr;
    }
}

} // namespace

extern "C" VESK_AU_EXPORT VESK_AUPlugInInterface* VESK_Plugin_AUFactory(const VESK_AUComponentDescription* description) {
    // A null description, or any code that differs from kIdentity, yields no component.
    if (description == nullptr || description->componentType != kIdentity.type ||
        description->componentSubType != kIdentity.subType ||
        description->componentManufacturer != kIdentity.manufacturer)
        return nullptr;
    // nothrow turns an allocation failure into a null return to the host instead of an exception.
    auto* component = new (std::nothrow) AUComponent();
    if (component == nullptr) return nullptr;
    component->Open = open;
    component->Close = close;
    component->Lookup = lookup;
    component->reserved = nullptr;
    return component;
}
