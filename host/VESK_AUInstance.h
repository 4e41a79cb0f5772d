#pragma once
// One opened plug-in instance: JUCE's processor behind the Audio-Unit-like operations.
#include "VESK_AUClassInfo.h"
#include "VESK_AUHost.h"
#include "VESK_AUPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace VESK {

// Keeps JUCE's message manager alive while any instance is open. JUCE's own count
// is not thread-safe, so opening and closing are serialised here.
class AUJuceSession {
public:
    AUJuceSession();
    ~AUJuceSession();
    AUJuceSession(const AUJuceSession&) = delete;
    AUJuceSession& operator=(const AUJuceSession&) = delete;

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> _initialiser;
};

class AUInstance {
public:
    // Creates the processor as JUCE's Audio Unit wrapper would; throws when the
    // plug-in cannot be made.
    explicit AUInstance(const AUIdentity& identity);
    ~AUInstance();
    AUInstance(const AUInstance&) = delete;
    AUInstance& operator=(const AUInstance&) = delete;

    VESK_AUStatus initialize(double sampleRate, std::uint32_t maximumFrames);
    VESK_AUStatus uninitialize();
    VESK_AUStatus render(const VESK_AURenderBlock& block) noexcept;

    VESK_AUStatus parameterList(std::uint32_t* ids, std::uint32_t& count) const;
    VESK_AUStatus parameterInfo(std::uint32_t id, VESK_AUParameterInfo& info) const;
    VESK_AUStatus getParameter(std::uint32_t id, float& value) const;
    VESK_AUStatus setParameter(std::uint32_t id, float value);
    VESK_AUStatus stringFromValue(std::uint32_t id, float value, char* text, std::uint32_t capacity) const;
    VESK_AUStatus valueFromString(std::uint32_t id, const char* text, float& value) const;

    VESK_AUStatus getClassInfo(VESK_AUClassInfo*& info);
    VESK_AUStatus setClassInfo(const VESK_AUClassInfo& info);

private:
    juce::AudioProcessorParameter* findParameter(std::uint32_t id) const;
    static void clearOutputs(const VESK_AURenderBlock& block) noexcept;

    const AUIdentity _identity;
    AUJuceSession _session; // before the processor, gone after it
    AUPlayHead _playHead;
    std::unique_ptr<juce::AudioProcessor> _processor;
    std::vector<std::pair<std::uint32_t, juce::AudioProcessorParameter*>> _parameters;

    // Guarded by the processor's callback lock.
    bool _initialized = false;
    int _maximumFrames = 0;
    juce::AudioBuffer<float> _buffer;
    juce::MidiBuffer _midi;
};

} // namespace VESK
