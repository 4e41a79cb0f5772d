/*
 * Builds the plug-in's editor as a scrolling property panel with a slider row for each host
 * parameter, a row for each external data reference and a single preset row when any program has a
 * non-empty name. The audio thread only sets an atomic flag through eventsAvailable. The editor's
 * timer, running at the processor's poll rate, clears that flag and drains the editor's own
 * parameter interface on the message thread. Each parameter event, or touched-preset event, then
 * marks every parameter row changed, and those rows refresh on their own timers. A data-reference
 * load comes back as a message that names the file in the row with the matching id.
 */
#include "VESK_JuceAudioProcessorEditor.h"

#include <algorithm>

#include "VESK_DataRefPropertyComp.h"
#include "VESK_DataRefUpdatedMessage.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PresetPropertyComp.h"
#include "VESK_ProcessorParameterPropertyComp.h"

namespace VESK {

namespace {
constexpr int editorWidth = 400;
constexpr int minimumHeight = 25;
constexpr int maximumHeight = 400; // the panel scrolls beyond this

// The cast is unchecked, so every row passed must be a ProcessorParameterPropertyComp; only
// _parameterRows is passed.
void markChanged(const juce::Array<juce::PropertyComponent*>& rows)
{
    for (juce::PropertyComponent* row : rows) {
        static_cast<ProcessorParameterPropertyComp*>(row)->markChanged();
    }
}
// A row of its own in the panel, with no extra space.
void addRow(juce::PropertyPanel& panel, juce::PropertyComponent* row)
{
    juce::Array<juce::PropertyComponent*> rows;
    rows.add(row);
    panel.addProperties(rows, 0);
}
} // namespace

VESKAudioProcessorEditor::VESKAudioProcessorEditor(JuceAudioProcessor* processor, CoreObject& core)
    : juce::AudioProcessorEditor(processor),
      _processor(processor),
      _core(core),
      _parameterInterface(_core.createParameterInterface(ParameterEventInterface::SingleProducer, this))
{
    setOpaque(true);
    _processor->addDataRefListener(this);
    addAndMakeVisible(_panel);
    int total = 0;

    const juce::Array<juce::AudioProcessorParameter*>& parameters = _processor->getParameters();
    const int numParameters = parameters.size();
    for (int i = 0; i < numParameters; ++i) {
        // Names longer than 256 characters are cut, and blank or whitespace-only names are shown
        // as "Unnamed".
        juce::String name = parameters[i]->getName(256);
        if (name.trim().isEmpty()) {
            name = "Unnamed";
        }
        auto* row = new ProcessorParameterPropertyComp(name, *_processor, i);
        _parameterRows.add(row);
        total += row->getPreferredHeight();
    }
    // The panel owns the rows from here on; _parameterRows and _dataRefRows keep only plain
    // pointers into it.
    _panel.addProperties(_parameterRows, 0);

    const auto numDataRefs = static_cast<int>(_core.getNumExternalDataRefs());
    for (int i = 0; i < numDataRefs; ++i) {
        const juce::String id = juce::String::fromUTF8(_core.getExternalDataId(i));
        auto* row = new DataRefPropertyComp(id, *_processor, this);
        _dataRefRows.emplace(id, row);
        addRow(_panel, row);
        total += row->getPreferredHeight();
    }

    // At most one preset row is added, however many programs have names.
    for (int p = 0; p < _processor->getNumPrograms(); ++p) {
        if (_processor->getProgramName(p).isNotEmpty()) {
            auto* row = new PresetPropertyComp(*_processor);
            addRow(_panel, row);
            total += row->getPreferredHeight();
            break;
        }
    }

    // With three 25-pixel parameter rows, total is 75 and the editor is 75 high. Twenty rows give
    // 500, which is clamped to 400. With no rows the height is 25.
    setSize(editorWidth, std::clamp(total, minimumHeight, maximumHeight));
    startTimerHz(JuceAudioProcessor::outgoingEventsPollHz);
}

VESKAudioProcessorEditor::~VESKAudioProcessorEditor()
{
    // A load that completes later must not post to a destroyed editor.
    _processor->addDataRefListener(nullptr);
    // The timer stops so that no later tick drains into a half-destroyed editor.
    stopTimer();
}

void VESKAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colours::white); }

void VESKAudioProcessorEditor::resized() { _panel.setBounds(getLocalBounds()); }

void VESKAudioProcessorEditor::handleAsyncUpdate()
{
    // Only the editor's own interface is drained here; any other bound interface is left to its
    // owner.
    if (boundInterface != nullptr && boundInterface == _parameterInterface.get()) {
        boundInterface->drainEvents();
    }
}

void VESKAudioProcessorEditor::eventsAvailable() { _eventsWaiting.store(true, std::memory_order_release); }

void VESKAudioProcessorEditor::timerCallback()
{
    // The flag is cleared before the drain, so events pushed while it runs set the flag again for
    // the next tick.
    if (_eventsWaiting.exchange(false, std::memory_order_acq_rel)) {
        handleAsyncUpdate();
    }
}

// Every row is marked, not just the event's index; a row that has not changed just re-reads the
// same value.
void VESKAudioProcessorEditor::handleParameterEvent(const ParameterEvent&) { markChanged(_parameterRows); }

void VESKAudioProcessorEditor::handlePresetEvent(const PresetEvent& event)
{
    // Other preset event types leave the rows alone.
    if (event.type == PresetEvent::Touched) {
        markChanged(_parameterRows);
    }
}

void VESKAudioProcessorEditor::handleMessage(const juce::Message& message)
{
    // Other message types, and ids with no row, are ignored.
    if (const auto* updated = dynamic_cast<const DataRefUpdatedMessage*>(&message)) {
        const auto row = _dataRefRows.find(updated->id);
        if (row != _dataRefRows.end()) {
            row->second->setFileName(updated->fileName);
        }
    }
}

void VESKAudioProcessorEditor::chooseFileForDataRef(juce::String id)
{
    // The chooser is kept in a member so it outlives this call while the dialog is open; a new
    // choice replaces any earlier chooser.
    _fileChooser = std::make_unique<juce::FileChooser>("Select an audio file to load..", juce::File(), juce::String(),
                                                       true, false, nullptr);
    _fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this, id](const juce::FileChooser& chooser) {
                                  // A cancelled dialog gives a file that does not exist.
                                  const juce::File file = chooser.getResult();
                                  if (file.exists()) {
                                      _processor->loadDataRef(id, file);
                                  }
                              });
}

void VESKAudioProcessorEditor::updateAllParams() { markChanged(_parameterRows); }

} // namespace VESK
