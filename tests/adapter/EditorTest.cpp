// The generic editor, built headless (never put on the desktop): its rows, the slider's road
// to the host parameter, and changes made elsewhere reaching the rows. Every processor runs
// its loader thread and the blocks run on a thread of their own: Threaded suites.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "EditorSupport.h"
#include "HostListener.h"
#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_JuceAudioProcessorEditor.h"
#include "VESK_PresetPropertyComp.h"
#include "VESK_ProcessorParameterPropertyComp.h"
#include "VESK_DataRefPropertyComp.h"

namespace {

using json = nlohmann::json;
using ombrelo_test::dispatchUntil;
using ombrelo_test::findAll;
using ombrelo_test::HostListener;
using ParamSlider = VESK::ProcessorParameterPropertyComp::ParamSlider;

// Used both as the prepared block size and as the length of every block.
constexpr int frames = 64;
// Runtime parameter indices in this patch. Rows follow parameter order, so each one also serves as
// a row index.
constexpr int Dry = 0, Wave = 5, InstrumentRange = 8;

// Fields are built in declaration order: `data` wraps `table`, and `processor` uses `data`, so
// moving a field changes what is built from what. `editor` is declared last, so it is destroyed
// first, before the processor it shows.
struct EditorFixture {
    explicit EditorFixture(const json& presets = json::object())
        : data(table), processor(VESK::embeddedPatcherDescription(), presets, data, nullptr)
    {
        processor.prepareToPlay(48000, frames);
        // One block for the patch's start-up events, then the async update drained on this thread,
        // so the editor is built over a settled processor.
        blocks(1); // start-up
        processor.handleAsyncUpdate();
        // The dynamic_cast gives null if the editor is of another type, which the tests check.
        editor.reset(dynamic_cast<VESK::VESKAudioProcessorEditor*>(processor.createEditor()));
    }

    void blocks(int count)
    {
        // Blocks run on a thread of their own, which is joined before returning. This thread stays
        // the message thread, and the caller only goes on once every block is done.
        std::thread audio([&] {
            for (int b = 0; b < count; ++b) {
                juce::AudioBuffer<float> buffer(2, frames);
                buffer.clear();
                juce::MidiBuffer midi;
                processor.processBlock(buffer, midi);
            }
        });
        audio.join();
    }
    // Depth-first over the editor's children, so rows come in layout order.
    std::vector<VESK::ProcessorParameterPropertyComp*> rows() { return findAll<VESK::ProcessorParameterPropertyComp>(*editor); }
    // The first slider inside the row. at() throws for a missing row or slider.
    ParamSlider& slider(int row) { return *findAll<ParamSlider>(*rows().at(static_cast<std::size_t>(row))).at(0); }
    juce::AudioProcessorParameter& parameter(int index) { return *processor.getParameters()[index]; }

    VESK::BinaryDataImpl::Table table;
    VESK::BinaryDataImpl data;
    VESK::JuceAudioProcessor processor;
    std::unique_ptr<VESK::VESKAudioProcessorEditor> editor;
};

TEST(ThreadedEditor, ThisPatchShowsNineSliderRowsAndNoOtherRow)
{
    EditorFixture f;
    ASSERT_NE(f.editor, nullptr);
    // Rows are 25 high, so nine rows give 225. The preset row, three rows and no rows give 250, 75
    // and 25 below.
    EXPECT_EQ(f.editor->getWidth(), 400);
    EXPECT_EQ(f.editor->getHeight(), 225);
    EXPECT_TRUE(f.editor->isOpaque());

    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[static_cast<std::size_t>(i)]->getName(), f.parameter(i).getName(256));
        EXPECT_EQ(rows[static_cast<std::size_t>(i)]->getPreferredHeight(), 25);
        const ParamSlider& s = f.slider(i);
        EXPECT_DOUBLE_EQ(s.getMinimum(), 0.0);
        EXPECT_DOUBLE_EQ(s.getMaximum(), 1.0);
        EXPECT_EQ(s.getSliderStyle(), juce::Slider::LinearBar);
        EXPECT_FALSE(s.isTextBoxEditable());
        EXPECT_FLOAT_EQ(static_cast<float>(s.getValue()), f.parameter(i).getValue());
    }
    EXPECT_EQ(rows[0]->getName(), "Dry");
    // On the 0..1 slider, two choices step by 1 and three by 0.5.
    EXPECT_DOUBLE_EQ(f.slider(Dry).getInterval(), 0.0);              // continuous
    EXPECT_DOUBLE_EQ(f.slider(Wave).getInterval(), 1.0);             // two choices
    EXPECT_DOUBLE_EQ(f.slider(InstrumentRange).getInterval(), 0.5);  // three choices
    // The argument is not used: the text is the parameter's current text (Dry starts at 0.5)
    // followed by a space and the empty label.
    EXPECT_EQ(f.slider(Dry).getTextFromValue(0.9), "0.50 ");         // the parameter's text, empty label
    EXPECT_EQ(f.slider(Wave).getTextFromValue(0.0), "Half ");

    // One program with an empty name and no data references.
    EXPECT_TRUE(findAll<VESK::PresetPropertyComp>(*f.editor).empty());
    EXPECT_TRUE(findAll<VESK::DataRefPropertyComp>(*f.editor).empty());
}

TEST(ThreadedEditor, MovingASliderChangesTheHostParameterInOneGesture)
{
    EditorFixture f;
    HostListener listener;
    f.processor.juce::AudioProcessor::addListener(&listener);

    // A synchronous change runs the slider's whole path at once: the host value, the listener's
    // notice, and exactly one gesture begin and end.
    f.slider(Dry).setValue(0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(f.parameter(Dry).getValue(), 0.25f);
    EXPECT_TRUE(listener.heard(Dry, 0.25f));
    EXPECT_EQ(listener.gestureBegins, std::vector<int>{Dry});
    EXPECT_EQ(listener.gestureEnds, std::vector<int>{Dry});
    // The host value reaches the core only through a block.
    f.blocks(1);
    EXPECT_DOUBLE_EQ(f.processor.getCoreObject().getParameterValue(Dry), 0.25);
    EXPECT_EQ(f.slider(Dry).getTextFromValue(0), "0.25 ");

    // A slider set to the parameter's own value does not echo it back to the host.
    listener.clear();
    // Refreshing first makes the slider's value equal to the parameter's, so the set below changes
    // nothing.
    f.rows()[Dry]->refresh();
    f.slider(Dry).setValue(f.parameter(Dry).getValue(), juce::sendNotificationSync);
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_TRUE(listener.gestureBegins.empty());

    // A two-choice slider snaps to a whole choice.
    f.slider(Wave).setValue(0.8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(f.parameter(Wave).getValue(), 1.0f);
    // The listener is declared after `f`, so it is destroyed first; it is removed here so the
    // processor keeps no pointer to it.
    f.processor.juce::AudioProcessor::removeListener(&listener);
}

TEST(ThreadedEditor, AChangeFromAnotherInterfaceReachesTheSliderThroughTheEditorsOwnInterface)
{
    EditorFixture f;
    auto& core = f.processor.getCoreObject();
    core.setParameterValue(Dry, 0.75, 0);
    // A change made on the core shows on the host parameter at once.
    ASSERT_FLOAT_EQ(f.parameter(Dry).getValue(), 0.75f);

    // Nothing tells the editor before a block: the row stays where it was.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    // 300 ms of the message loop give any pending refresh a chance to run. The row stays at Dry's
    // starting 0.5.
    EXPECT_DOUBLE_EQ(f.slider(Dry).getValue(), 0.5);

    // The block hands the change to the editor's interface, drained on the message thread.
    f.blocks(20);
    EXPECT_TRUE(dispatchUntil([&] { return f.slider(Dry).getValue() == 0.75; }));
    EXPECT_EQ(f.slider(Dry).getTextFromValue(0), "0.75 ");
}

TEST(ThreadedEditor, AutomationFromAnotherThreadReachesOnlyItsOwnRow)
{
    EditorFixture f;
    std::thread automation([&] { f.parameter(Wave).setValueNotifyingHost(1.0f); });
    automation.join();
    // A notifying set from another thread refreshes its row through the message loop.
    EXPECT_TRUE(dispatchUntil([&] { return f.slider(Wave).getValue() == 1.0; }));
    // Dry was changed without a notice to the host: its row is not refreshed.
    f.processor.getCoreObject().setParameterValue(Dry, 0.9, 0);
    std::thread other([&] { f.parameter(Wave).setValueNotifyingHost(0.0f); });
    other.join();
    EXPECT_TRUE(dispatchUntil([&] { return f.slider(Wave).getValue() == 0.0; }));
    // Dry's row stays at 0.5 even though Wave's row was refreshed meanwhile.
    EXPECT_DOUBLE_EQ(f.slider(Dry).getValue(), 0.5);
}

TEST(ThreadedEditor, OnlyAPresetTouchedNoticeRefreshesTheRows)
{
    EditorFixture f;
    f.processor.getCoreObject().setParameterValue(Dry, 0.75, 0); // no block: no notice yet

    // Begin, end and set notices do not refresh the rows.
    for (auto type : {VESK::PresetEvent::SettingBegin, VESK::PresetEvent::SettingEnd, VESK::PresetEvent::Set}) {
        f.editor->handlePresetEvent(VESK::PresetEvent(0, type));
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    EXPECT_DOUBLE_EQ(f.slider(Dry).getValue(), 0.5);

    f.editor->handlePresetEvent(VESK::PresetEvent(0, VESK::PresetEvent::Touched));
    EXPECT_TRUE(dispatchUntil([&] { return f.slider(Dry).getValue() == 0.75; }));
}

TEST(ThreadedEditor, PresetRowListsTheNamedProgramsAndSelectsOne)
{
    const json presets = json::array({
        {{"name", "A"}, {"preset", {{"SubMix", {{"value", 0.1}}}}}},
        {{"name", "B"}, {"preset", {{"SubMix", {{"value", 0.9}}}}}},
    });
    EditorFixture f(presets);
    // 225 for the nine parameter rows plus 25 for the preset row.
    EXPECT_EQ(f.editor->getHeight(), 250);
    const auto presetRows = findAll<VESK::PresetPropertyComp>(*f.editor);
    ASSERT_EQ(presetRows.size(), 1u);
    EXPECT_EQ(presetRows[0]->getName(), "Preset");
    const auto boxes = findAll<juce::ComboBox>(*presetRows[0]);
    ASSERT_EQ(boxes.size(), 1u);
    juce::ComboBox& box = *boxes[0];
    EXPECT_EQ(box.getName(), "Presets");
    ASSERT_EQ(box.getNumItems(), 3);
    EXPECT_EQ(box.getItemText(0), "inital");
    EXPECT_EQ(box.getItemText(1), "A");
    EXPECT_EQ(box.getItemText(2), "B");
    // Item ids are the program index plus one, because a ComboBox id of 0 means no selection. Id 3
    // is therefore program 2, "B".
    EXPECT_EQ(box.getItemId(2), 3);
    EXPECT_EQ(box.getSelectedId(), 0); // not set from the current program

    box.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(f.processor.getCurrentProgram(), 2);
    box.setSelectedId(0, juce::sendNotificationSync); // an emptied selection selects nothing
    EXPECT_EQ(f.processor.getCurrentProgram(), 2);
}

TEST(ThreadedEditor, TheEditorsInterfaceGoesWithIt)
{
    EditorFixture f;
    // The editor goes first; the processor and its blocks must go on without it.
    f.editor.reset();
    // The engine no longer pushes to the destroyed interface (the sanitizers watch this).
    f.processor.getCoreObject().setParameterValue(Dry, 0.3, 0);
    f.blocks(20);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    f.processor.handleAsyncUpdate();
    EXPECT_FLOAT_EQ(f.parameter(Dry).getValue(), 0.3f);

    // A second editor works as the first did.
    f.editor.reset(dynamic_cast<VESK::VESKAudioProcessorEditor*>(f.processor.createEditor()));
    ASSERT_NE(f.editor, nullptr);
    f.processor.getCoreObject().setParameterValue(Dry, 0.6, 0);
    f.blocks(20);
    // 0.6 does not survive the float parameter exactly, so the check uses a tolerance, whereas
    // 0.25 and 0.75 above are exact in float.
    EXPECT_TRUE(dispatchUntil([&] { return std::abs(f.slider(Dry).getValue() - 0.6) < 1e-6; }));
}

// Host parameters of the test's choosing in place of the patch's: their names and labels
// by runtime index, none at all when `names` is empty.
class NamingFactory : public VESK::JuceAudioParameterFactory {
public:
    NamingFactory(std::vector<const char*> names_, const char* label_)
        : JuceAudioParameterFactory(json::object()), names(std::move(names_)), label(label_)
    {
    }
    juce::RangedAudioParameter* create(VESK::CoreObject&, VESK::ParameterIndex index, const VESK::ParameterInfo&, int,
                                       const json&) override
    {
        // Indices past `names` get no host parameter; with empty `names` there are none at all.
        if (index >= names.size()) {
            return nullptr;
        }
        // A plain 0..1 float parameter per index, with ids "p0", "p1" and so on, a default of 0.5,
        // and the test's label.
        return new juce::AudioParameterFloat(juce::ParameterID("p" + juce::String(index), 1), names[index],
                                             juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f,
                                             juce::AudioParameterFloatAttributes().withLabel(label));
    }
    std::vector<const char*> names;
    const char* label;
};

struct FactoryEditor {
    // `factory` is declared first, so it exists before the processor takes its address and
    // outlives it. The editor is built without prepareToPlay or any block.
    explicit FactoryEditor(NamingFactory factory_)
        : factory(std::move(factory_)), data(table),
          processor(VESK::embeddedPatcherDescription(), json::object(), data, &factory),
          editor(dynamic_cast<VESK::VESKAudioProcessorEditor*>(processor.createEditor()))
    {
    }
    NamingFactory factory;
    VESK::BinaryDataImpl::Table table;
    VESK::BinaryDataImpl data;
    VESK::JuceAudioProcessor processor;
    std::unique_ptr<VESK::VESKAudioProcessorEditor> editor;
};

TEST(ThreadedEditorRows, BlankNamesShowUnnamedAndLabelsFollowTheValueText)
{
    // Names made only of blanks, and empty names, show as "Unnamed"; any other name is kept as it
    // is, with its leading spaces. Three rows give 75.
    FactoryEditor f(NamingFactory({"   ", "  lead", ""}, "Hz  "));
    ASSERT_NE(f.editor, nullptr);
    const auto rows = findAll<VESK::ProcessorParameterPropertyComp>(*f.editor);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->getName(), "Unnamed");
    EXPECT_EQ(rows[1]->getName(), "  lead"); // not trimmed when something is left
    EXPECT_EQ(rows[2]->getName(), "Unnamed");
    EXPECT_EQ(f.editor->getHeight(), 75);

    juce::AudioProcessorParameter* p = f.processor.getParameters()[0];
    ParamSlider& s = *findAll<ParamSlider>(*rows[0]).at(0);
    // The slider text is the parameter's current text, a space, and the label without its trailing
    // spaces.
    EXPECT_EQ(s.getTextFromValue(0.0), p->getCurrentValueAsText() + " Hz");
}

TEST(ThreadedEditorRows, WithoutParametersTheEditorKeepsTheLeastHeight)
{
    FactoryEditor f(NamingFactory({}, ""));
    ASSERT_NE(f.editor, nullptr);
    EXPECT_TRUE(findAll<VESK::ProcessorParameterPropertyComp>(*f.editor).empty());
    EXPECT_EQ(f.editor->getWidth(), 400);
    // With no rows, the editor still keeps the height of one row.
    EXPECT_EQ(f.editor->getHeight(), 25);
}

} // namespace
