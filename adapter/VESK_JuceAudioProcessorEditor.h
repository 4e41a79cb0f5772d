#pragma once
// The plug-in's generic editor: a property panel built from what the processor and the runtime
// report, with a slider row per host parameter, a row per exposed data reference and a
// "Preset" row when any program has a name. It changes parameters only through the host
// parameters and learns of changes through a parameter interface of its own.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <unordered_map>

#include "VESK_CoreObject.h"
#include "VESK_EventHandler.h"
#include "VESK_Events.h"
#include "VESK_ParameterEventInterface.h"

namespace VESK {

class DataRefPropertyComp;
class JuceAudioProcessor;

class VESKAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 private juce::Timer,
                                 public EventHandler,
                                 public juce::MessageListener {
public:
    VESKAudioProcessorEditor(JuceAudioProcessor* processor, CoreObject& core);
    ~VESKAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // Message thread: drains the editor's own parameter interface. A timer calls it while
    // the audio thread has marked events as waiting; callable directly.
    void handleAsyncUpdate();
    // Audio thread, at the end of a block: only marks the events for the timer.
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    // A completed load names the file in its data reference's row.
    void handleMessage(const juce::Message& message) override;

    void chooseFileForDataRef(juce::String id);
    void updateAllParams();

private:
    void timerCallback() override;

    JuceAudioProcessor* _processor;
    juce::PropertyPanel _panel;
    CoreObject& _core;
    // Set by the audio thread, cleared by the timer before it drains (see the processor's);
    // outlives the interface whose pushes set it.
    std::atomic<bool> _eventsWaiting{false};
    ParameterEventInterfaceUniquePtr _parameterInterface;
    juce::Array<juce::PropertyComponent*> _parameterRows;
    std::unique_ptr<juce::FileChooser> _fileChooser;
    std::unordered_map<juce::String, DataRefPropertyComp*> _dataRefRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VESKAudioProcessorEditor)
};

} // namespace VESK
