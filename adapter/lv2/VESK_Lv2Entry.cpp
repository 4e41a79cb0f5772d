// The LV2 entry point hosts look up: JUCE's descriptor, with a clean start on the host's
// activate, answers to a host's patch:Get, and the processor's timer stopped before JUCE's
// cleanup. JUCE's wrapper prepares the processor once, at instantiation, and does nothing on
// activate or deactivate, so without the clean start a render after another would begin from
// the signal memory the last one left, never from a clean start as an LV2 activate asks.
// JUCE's own lv2_descriptor is compiled under another name (see adapter/CMakeLists.txt).
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "VESK_JuceAudioProcessor.h"
#include "VESK_Lv2ValueAnswers.h"
#include "VESK_PluginEntry.h"

extern "C" const LV2_Descriptor* VESK_juceLv2Descriptor(std::uint32_t index);

namespace {

const LV2_Descriptor& juceDescriptor() { return *VESK_juceLv2Descriptor(0); }

// What the entry keeps of an instance, found by the handle JUCE's wrapper made. The host keeps
// that very handle: JUCE's editor reaches its instance through it. connect_port and run find
// theirs without a lock, so records are never freed while the library is loaded: a free one
// (null handle) is taken again by a later instantiation.
struct Instance {
    std::atomic<LV2_Handle> handle{nullptr};
    Instance* next = nullptr; // set before the record is listed, never changed
    VESK::JuceAudioProcessor* processor = nullptr;
    std::unique_ptr<VESK::Lv2ValueAnswers> answers;
    // JUCE's port order: the audio inputs and outputs, then its two sequences.
    std::uint32_t inputPort = 0;
    std::uint32_t outputPort = 0;
    const LV2_Atom_Sequence* input = nullptr;
    LV2_Atom_Sequence* output = nullptr;
};

// Instantiate, activate and cleanup are not real-time calls in LV2, so the lock is allowed
// there; it orders them against each other. The records are freed when the library goes.
std::mutex instancesMutex;
std::atomic<Instance*> instances{nullptr};
struct InstancesOwner {
    ~InstancesOwner()
    {
        for (Instance* record = instances.load(); record != nullptr;) {
            delete std::exchange(record, record->next);
        }
    }
} instancesOwner;

Instance* find(LV2_Handle handle)
{
    for (Instance* record = instances.load(std::memory_order_acquire); record != nullptr; record = record->next) {
        if (record->handle.load(std::memory_order_acquire) == handle) {
            return record;
        }
    }
    return nullptr;
}

LV2_URID_Map* uridMap(const LV2_Feature* const* features)
{
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::strcmp((*features)->URI, LV2_URID__map) == 0) {
            return static_cast<LV2_URID_Map*>((*features)->data);
        }
    }
    return nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    // JUCE's wrapper makes the processor on this thread; one made here before is not ours.
    VESK::takeProcessorCreatedOnThisThread();
    LV2_Handle handle = juceDescriptor().instantiate(&juceDescriptor(), sampleRate, bundlePath, features);
    auto* processor = dynamic_cast<VESK::JuceAudioProcessor*>(VESK::takeProcessorCreatedOnThisThread());
    LV2_URID_Map* map = uridMap(features);
    if (handle == nullptr || processor == nullptr || map == nullptr) {
        return handle;
    }
    std::lock_guard<std::mutex> lock(instancesMutex);
    Instance* record = find(nullptr);
    if (record == nullptr) {
        record = new Instance;
        record->next = instances.load();
        instances.store(record, std::memory_order_release);
    }
    record->processor = processor;
    record->answers = std::make_unique<VESK::Lv2ValueAnswers>(*processor, *map);
    const auto audioPorts =
        static_cast<std::uint32_t>(processor->getTotalNumInputChannels() + processor->getTotalNumOutputChannels());
    record->inputPort = audioPorts;
    record->outputPort = audioPorts + 1;
    record->input = nullptr;
    record->output = nullptr;
    record->handle.store(handle, std::memory_order_release);
    return handle;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    juceDescriptor().connect_port(handle, port, data);
    if (Instance* record = find(handle)) {
        if (port == record->inputPort) {
            record->input = static_cast<const LV2_Atom_Sequence*>(data);
        } else if (port == record->outputPort) {
            record->output = static_cast<LV2_Atom_Sequence*>(data);
        }
    }
}

void activate(LV2_Handle handle)
{
    juceDescriptor().activate(handle);
    std::lock_guard<std::mutex> lock(instancesMutex);
    if (Instance* record = find(handle)) {
        // Taken by the next block.
        record->processor->reset();
    }
}

void run(LV2_Handle handle, std::uint32_t frames)
{
    Instance* record = find(handle);
    if (record != nullptr) {
        // Read before JUCE's run, which overwrites the room the host offered with what it writes.
        record->answers->readRequests(record->input, record->output);
    }
    juceDescriptor().run(handle, frames);
    if (record != nullptr) {
        record->answers->answer(record->output);
    }
}

void cleanup(LV2_Handle handle)
{
    VESK::JuceAudioProcessor* processor = nullptr;
    {
        std::lock_guard<std::mutex> lock(instancesMutex);
        if (Instance* record = find(handle)) {
            processor = record->processor;
            record->answers.reset();
            record->handle.store(nullptr, std::memory_order_release);
        }
    }
    // JUCE's cleanup tears down its instance, the processor's listeners among them, before the
    // processor's destructor would stop the timer: a drain meanwhile would call into them.
    if (processor != nullptr) {
        processor->stopOutgoingEventsTimer();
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
        ours.connect_port = connectPort;
        ours.activate = activate;
        ours.run = run;
        ours.cleanup = cleanup;
        return ours;
    }();
    return &descriptor;
}
