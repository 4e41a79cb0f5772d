// The generic editor in a window on an X display, driven by real pointer input sent through
// the X server: the window's size, a drag and a click on rows, a change from the audio side,
// and the rows of data references. Without a usable display the tests are skipped, unless
// OMBRELO_REQUIRE_DISPLAY is set (scripts/test.sh sets it and runs them on Xvfb). Every
// processor runs its loader thread and the blocks run on a thread of their own: Threaded suites.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DisplayConnection.h"
#include "EditorSupport.h"
#include "HostListener.h"
#include "TestPatcher.h"
#include "VESK_BinaryData.h"
#include "VESK_DataRef.h"
#include "VESK_DataRefPropertyComp.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioParameterFactory.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_JuceAudioProcessorEditor.h"
#include "VESK_ProcessorParameterPropertyComp.h"
#include "WavFile.h"

namespace {

using json = nlohmann::json;
using ombrelo_test::dispatchUntil;
using ombrelo_test::findAll;
using ombrelo_test::HostListener;
using ParamSlider = VESK::ProcessorParameterPropertyComp::ParamSlider;

constexpr int frames = 64;
constexpr int Dry = 0, SubMix = 1, Range = 2, Sub1 = 3, Sub2 = 4, Wave = 5, InstrumentRange = 8;
constexpr auto patience = std::chrono::seconds(30); // only against a hang

// A patcher exposing single-precision audio buffers under the given names.
class DataRefPatcher : public ombrelo_test::TestPatcher {
public:
    explicit DataRefPatcher(std::vector<std::string> names_) : TestPatcher(2, 2), names(std::move(names_)), refs(names.size())
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            refs[i].name = names[i].c_str();
            refs[i].type.type = VESK::DataType::Float32AudioBuffer;
        }
    }
    VESK::Index getNumDataRefs() const override { return refs.size(); }
    VESK::DataRef* getDataRef(VESK::DataRefIndex i) override { return i >= 0 && static_cast<std::size_t>(i) < refs.size() ? &refs[static_cast<std::size_t>(i)] : nullptr; }

    std::vector<std::string> names;
    std::vector<VESK::DataRef> refs;
};

// Gives the host no parameter at all.
class NoParameters : public VESK::JuceAudioParameterFactory {
public:
    NoParameters() : JuceAudioParameterFactory(json::object()) {}
    juce::RangedAudioParameter* create(VESK::CoreObject&, VESK::ParameterIndex, const VESK::ParameterInfo&, int,
                                       const json&) override
    {
        return nullptr;
    }
};

class ThreadedEditorOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!display.isUsable()) {
            if (std::getenv("OMBRELO_REQUIRE_DISPLAY") != nullptr) {
                FAIL() << "no X display with the XTEST extension at DISPLAY=\"" << describeDisplay() << "\"";
            }
            GTEST_SKIP() << "no X display with the XTEST extension at DISPLAY=\"" << describeDisplay()
                         << "\"; scripts/test.sh runs these tests on Xvfb";
        }
    }
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        if (folder.exists()) {
            folder.deleteRecursively();
        }
    }

    static std::string describeDisplay()
    {
        const char* name = std::getenv("DISPLAY");
        return name != nullptr ? name : "";
    }

    // The plug-in at 48 kHz after its start-up block; a patcher with these data references
    // in place of the patch when any are named.
    void makeProcessor(const std::vector<std::string>& dataRefs = {}, VESK::JuceAudioParameterFactory* factory = nullptr)
    {
        processor = std::make_unique<VESK::JuceAudioProcessor>(VESK::embeddedPatcherDescription(), json::object(),
                                                               data, factory);
        if (!dataRefs.empty()) {
            ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(new DataRefPatcher(dataRefs))));
        }
        processor->prepareToPlay(48000, frames);
        blocks(1);
        processor->handleAsyncUpdate();
    }

    // Opens the editor in a window of its own and waits until the server shows it.
    void openEditor()
    {
        editor.reset(dynamic_cast<VESK::VESKAudioProcessorEditor*>(processor->createEditor()));
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(dispatchUntil(
            [&] { return editor->getPeer() != nullptr && display.isViewable(editor->getPeer()->getNativeHandle()); },
            patience));
    }

    void blocks(int count, const juce::MidiBuffer& first = {})
    {
        std::thread audio([&] {
            for (int b = 0; b < count; ++b) {
                juce::AudioBuffer<float> buffer(2, frames);
                buffer.clear();
                juce::MidiBuffer midi(b == 0 ? first : juce::MidiBuffer());
                processor->processBlock(buffer, midi);
            }
        });
        audio.join();
    }

    std::vector<VESK::ProcessorParameterPropertyComp*> rows() { return findAll<VESK::ProcessorParameterPropertyComp>(*editor); }
    ParamSlider& slider(int row) { return *findAll<ParamSlider>(*rows().at(static_cast<std::size_t>(row))).at(0); }
    juce::AudioProcessorParameter& parameter(int index) { return *processor->getParameters()[index]; }
    // What the slider shows: the text of its bar.
    static juce::String shownText(ParamSlider& s) { return findAll<juce::Label>(s).at(0)->getText(); }

    // The physical pixel at this share of the slider's width, on its middle line.
    juce::Point<int> pixelOf(ParamSlider& s, double share)
    {
        const juce::Rectangle<int> area = s.getScreenBounds();
        const juce::Point<float> logical(static_cast<float>(area.getX() + share * area.getWidth()),
                                         static_cast<float>(area.getCentreY()));
        return juce::Desktop::getInstance().getDisplays().logicalToPhysical(logical).roundToInt();
    }
    // The value a bar slider takes for the pointer at a pixel: its share of the bar inside
    // the one-pixel border, snapped to the slider's interval.
    static double valueAt(ParamSlider& s, juce::Point<int> pixel)
    {
        const juce::Point<float> local = s.getLocalPoint(nullptr, juce::Desktop::getInstance().getDisplays().physicalToLogical(pixel.toFloat()));
        const double share = juce::jlimit(0.0, 1.0, (local.x - 1.0) / (s.getWidth() - 2.0));
        return s.snapValue(share, juce::Slider::absoluteDrag);
    }

    // Puts the pointer over the slider and waits until the editor knows it is there.
    void pointAt(ParamSlider& s, double share)
    {
        display.movePointerTo(pixelOf(s, share));
        ASSERT_TRUE(dispatchUntil([&] { return s.isMouseOver(true); }, patience));
    }
    void press(ParamSlider& s)
    {
        display.pressButton();
        ASSERT_TRUE(dispatchUntil([&] { return s.isMouseButtonDown(true); }, patience));
    }
    void release(ParamSlider& s)
    {
        display.releaseButton();
        ASSERT_TRUE(dispatchUntil([&] { return !s.isMouseButtonDown(true); }, patience));
    }

    ombrelo_test::DisplayConnection display;
    VESK::BinaryDataImpl::Table table;
    VESK::BinaryDataImpl data{table};
    std::unique_ptr<VESK::JuceAudioProcessor> processor;
    std::unique_ptr<VESK::VESKAudioProcessorEditor> editor;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("ombrelo-editor-" + juce::String::toHexString(juce::Random().nextInt64()));
};

TEST_F(ThreadedEditorOnDisplay, OpensAtTheSizeItsRowsNeedAndScrollsBeyond)
{
    const struct {
        const char* what;
        bool parameters;
        int dataRefs;
        int height;
        bool scrolls;
    } cases[] = {
        {"no row", false, 0, 25, false},
        {"nine parameter rows", true, 0, 225, false},
        {"sixteen rows", true, 7, 400, false},
        {"seventeen rows", true, 8, 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoParameters none;
        std::vector<std::string> names;
        for (int i = 0; i < c.dataRefs; ++i) {
            names.push_back("buffer" + std::to_string(i));
        }
        makeProcessor(names, c.parameters ? nullptr : &none);
        openEditor();
        if (HasFatalFailure()) {
            return;
        }
        // The server's window is the editor's size, where the editor thinks it is.
        const juce::Rectangle<int> window = display.windowArea(editor->getPeer()->getNativeHandle());
        EXPECT_EQ(window.getWidth(), 400);
        EXPECT_EQ(window.getHeight(), c.height);
        EXPECT_EQ(window, juce::Desktop::getInstance().getDisplays().logicalToPhysical(editor->getScreenBounds()));

        const auto viewports = findAll<juce::Viewport>(*editor);
        ASSERT_EQ(viewports.size(), 1u);
        EXPECT_EQ(viewports[0]->getVerticalScrollBar().isShowing(), c.scrolls);
        EXPECT_EQ(viewports[0]->getViewedComponent()->getHeight(), 25 * ((c.parameters ? 9 : 0) + c.dataRefs));
        editor.reset();
        processor.reset();
    }
}

TEST_F(ThreadedEditorOnDisplay, ADragOnARowMovesItsParameterInBalancedGestures)
{
    makeProcessor();
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    HostListener listener;
    processor->juce::AudioProcessor::addListener(&listener);
    ParamSlider& dry = slider(Dry);
    ASSERT_DOUBLE_EQ(dry.getValue(), 0.5);

    pointAt(dry, 0.2);
    press(dry);
    ASSERT_FALSE(HasFatalFailure());
    // The bar follows the pointer: each step is taken once the editor has seen the one before.
    for (const double share : {0.35, 0.5, 0.65, 0.8}) {
        const juce::Point<int> pixel = pixelOf(dry, share);
        display.movePointerTo(pixel);
        EXPECT_TRUE(dispatchUntil([&] { return std::abs(dry.getValue() - valueAt(dry, pixel)) < 1e-9; }, patience))
            << share;
        EXPECT_FLOAT_EQ(parameter(Dry).getValue(), static_cast<float>(dry.getValue()));
    }
    release(dry);
    processor->juce::AudioProcessor::removeListener(&listener);

    const double final = valueAt(dry, pixelOf(dry, 0.8));
    EXPECT_NEAR(final, 0.8, 0.01);
    EXPECT_FLOAT_EQ(parameter(Dry).getValue(), static_cast<float>(final));
    EXPECT_TRUE(listener.heard(Dry, static_cast<float>(final)));
    EXPECT_GE(listener.gestures.size(), 2u * 5u); // the press and each step moved it
    EXPECT_TRUE(listener.gesturesBalancedOn(Dry));
    EXPECT_EQ(shownText(dry), parameter(Dry).getCurrentValueAsText() + " ");
    blocks(1);
    EXPECT_NEAR(processor->getCoreObject().getParameterValue(Dry), final, 1e-6);
}

TEST_F(ThreadedEditorOnDisplay, AClickOnAChoiceRowStepsItToTheChoiceUnderThePointer)
{
    makeProcessor();
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        int index;
        double share;
        float value;
        const char* text;
    } cases[] = {
        {Wave, 0.8, 1.0f, "Full "},
        {InstrumentRange, 0.6, 0.5f, "Low "},
        {InstrumentRange, 0.95, 1.0f, "High "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        HostListener listener;
        processor->juce::AudioProcessor::addListener(&listener);
        ParamSlider& s = slider(c.index);
        pointAt(s, c.share);
        press(s);
        release(s);
        processor->juce::AudioProcessor::removeListener(&listener);
        ASSERT_FALSE(HasFatalFailure());

        EXPECT_FLOAT_EQ(parameter(c.index).getValue(), c.value);
        EXPECT_DOUBLE_EQ(s.getValue(), c.value);
        EXPECT_EQ(shownText(s), c.text);
        EXPECT_EQ(listener.gestures.size(), 2u); // one gesture for the one step
        EXPECT_TRUE(listener.gesturesBalancedOn(c.index));
    }
}

TEST_F(ThreadedEditorOnDisplay, AChangeFromTheAudioSideReachesItsRows)
{
    makeProcessor();
    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    // Controller 0 at its top sets SubMix, Range, Sub-1 and Sub-2 to their maxima inside a block.
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 0, 127), 0);
    blocks(20, midi);

    for (const int index : {SubMix, Range, Sub1, Sub2}) {
        SCOPED_TRACE(index);
        ParamSlider& s = slider(index);
        EXPECT_TRUE(dispatchUntil([&] { return s.getValue() == 1.0; }, patience));
        EXPECT_EQ(shownText(s), parameter(index).getCurrentValueAsText() + " ");
    }
    EXPECT_DOUBLE_EQ(slider(Dry).getValue(), 0.5);
}

TEST_F(ThreadedEditorOnDisplay, DataReferenceRowsShowTheirFileAndALoadButton)
{
    ASSERT_TRUE(folder.createDirectory());
    const juce::File kick = folder.getChildFile("kick.wav");
    const juce::File tail = folder.getChildFile("tail.wav");
    ombrelo_test::writeWav(kick, 48000, {{0.5f, -0.5f}});
    ombrelo_test::writeWav(tail, 48000, {{0.25f}});
    makeProcessor({"sample", "impulse"});
    processor->loadDataRef("sample", kick);
    ASSERT_TRUE(dispatchUntil([&] { return processor->loadedDataRefFile("sample") == "kick.wav"; }, patience));

    openEditor();
    ASSERT_FALSE(HasFatalFailure());
    const auto dataRows = findAll<VESK::DataRefPropertyComp>(*editor);
    ASSERT_EQ(dataRows.size(), 2u);
    EXPECT_EQ(editor->getHeight(), 25 * 11);
    std::map<juce::String, juce::Label*> labels;
    for (VESK::DataRefPropertyComp* row : dataRows) {
        SCOPED_TRACE(row->getName());
        EXPECT_TRUE(row->isShowing());
        const auto buttons = findAll<juce::TextButton>(*row);
        const auto rowLabels = findAll<juce::Label>(*row);
        ASSERT_EQ(buttons.size(), 1u);
        ASSERT_EQ(rowLabels.size(), 1u);
        EXPECT_EQ(buttons[0]->getButtonText(), "load");
        EXPECT_TRUE(buttons[0]->isShowing());
        EXPECT_TRUE(rowLabels[0]->isShowing());
        // Both in the right half of the row, the name before the button.
        const juce::Rectangle<int> rowArea = row->getScreenBounds();
        EXPECT_GE(rowLabels[0]->getScreenX(), rowArea.getCentreX() - 1);
        EXPECT_GT(buttons[0]->getScreenX(), rowLabels[0]->getScreenX());
        EXPECT_LE(buttons[0]->getScreenBounds().getRight(), rowArea.getRight());
        labels[row->getName()] = rowLabels[0];
    }
    ASSERT_EQ(labels.count("sample"), 1u);
    ASSERT_EQ(labels.count("impulse"), 1u);
    EXPECT_EQ(labels["sample"]->getText(), "kick.wav"); // loaded before the editor opened
    EXPECT_EQ(labels["impulse"]->getText(), "");

    // A load completed while the editor is open names its file in its own row.
    processor->loadDataRef("impulse", tail);
    EXPECT_TRUE(dispatchUntil([&] { return labels["impulse"]->getText() == "tail.wav"; }, patience));
    EXPECT_EQ(labels["sample"]->getText(), "kick.wav");
}

} // namespace
