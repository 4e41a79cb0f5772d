// The LV2 entry point hosts look up: JUCE's descriptor, with a clean start on the host's
// activate. JUCE's wrapper prepares the processor once, at instantiation, and does nothing on
// activate or deactivate, so without this a render after another would begin from the signal
// memory the last one left, never from a clean start as an LV2 activate asks. JUCE's own
// lv2_descriptor is compiled under another name (see adapter/CMakeLists.txt).
#include <lv2/core/lv2.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "VESK_PluginEntry.h"

extern "C" const LV2_Descriptor* VESK_juceLv2Descriptor(std::uint32_t index);

namespace {

const LV2_Descriptor& juceDescriptor() { return *VESK_juceLv2Descriptor(0); }

// The processor of each instance, by the handle JUCE's wrapper made. The host keeps that very
// handle: JUCE's editor reaches its instance through it. Instantiate, activate and cleanup are
// not real-time calls in LV2, so the lock is allowed there.
std::mutex instancesMutex;
std::map<LV2_Handle, juce::AudioProcessor*> instances;

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    // JUCE's wrapper makes the processor on this thread; one made here before is not ours.
    VESK::takeProcessorCreatedOnThisThread();
    LV2_Handle handle = juceDescriptor().instantiate(&juceDescriptor(), sampleRate, bundlePath, features);
    juce::AudioProcessor* processor = VESK::takeProcessorCreatedOnThisThread();
    if (handle != nullptr && processor != nullptr) {
        std::lock_guard<std::mutex> lock(instancesMutex);
        instances[handle] = processor;
    }
    return handle;
}

void activate(LV2_Handle handle)
{
    juceDescriptor().activate(handle);
    std::lock_guard<std::mutex> lock(instancesMutex);
    const auto it = instances.find(handle);
    if (it != instances.end()) {
        // Taken by the next block.
        it->second->reset();
    }
}

void cleanup(LV2_Handle handle)
{
    {
        std::lock_guard<std::mutex> lock(instancesMutex);
        instances.erase(handle);
    }
    juceDescriptor().cleanup(handle);
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    if (index != 0) {
        return nullptr;
    }
    static const LV2_Descriptor descriptor = [] {
        LV2_Descriptor ours = juceDescriptor();
        ours.instantiate = instantiate;
        ours.activate = activate;
        ours.cleanup = cleanup;
        return ours;
    }();
    return &descriptor;
}
