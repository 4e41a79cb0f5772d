// Audio files into data references: decoded on the loader thread, installed by the next
// block, the listener told, and the buffers released by the runtime freed again. Every
// processor runs its loader thread: Threaded suites.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "TestPatcher.h"
#include "VESK_DataRef.h"
#include "VESK_DataRefUpdatedMessage.h"
#include "VESK_JuceAudioProcessor.h"
#include "VESK_PluginEntry.h"
#include "WavFile.h"

namespace {

using Clock = std::chrono::steady_clock;
using ombrelo_test::writeWav;

// A two-in two-out patcher exposing one single-precision audio buffer, "sample".
class SamplePatcher : public ombrelo_test::TestPatcher {
public:
    SamplePatcher() : TestPatcher(2, 2)
    {
        ref.name = "sample";
        ref.type.type = VESK::DataType::Float32AudioBuffer;
    }
    VESK::Index getNumDataRefs() const override { return 1; }
    VESK::DataRef* getDataRef(VESK::DataRefIndex i) override { return i == 0 ? &ref : nullptr; }

    VESK::DataRef ref;
};

class RecordingListener : public juce::MessageListener {
public:
    struct Received {
        juce::String id;
        juce::String fileName;
    };
    void handleMessage(const juce::Message& message) override
    {
        if (auto* m = dynamic_cast<const VESK::DataRefUpdatedMessage*>(&message)) {
            got.push_back({m->id, m->fileName});
        }
    }
    std::vector<Received> got;
};

// Runs the message loop until the condition holds or 30 s have passed (only against a hang).
bool waitFor(const std::function<bool()>& condition)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > end) {
            return false;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

class ThreadedFileLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.createDirectory());
        patcher = new SamplePatcher();
        ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
        processor->prepareToPlay(48000, 64);
    }
    void TearDown() override
    {
        processor->addDataRefListener(nullptr);
        processor.reset();
        folder.deleteRecursively();
    }

    void block()
    {
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // Queues the file and waits for the loader thread to record it.
    void load(const juce::String& id, const juce::File& file)
    {
        processor->loadDataRef(id, file);
        ASSERT_TRUE(waitFor([&] { return processor->loadedDataRefFile(id) == file.getFileName(); }));
    }

    std::vector<float> installed() const
    {
        const float* data = reinterpret_cast<const float*>(patcher->ref.data);
        return std::vector<float>(data, data + patcher->ref.sizeInBytes / sizeof(float));
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("ombrelo-file-loading-" + juce::String::toHexString(juce::Random().nextInt64()));
    std::unique_ptr<VESK::JuceAudioProcessor> processor{
        dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter())};
    SamplePatcher* patcher = nullptr; // owned by the core object
    RecordingListener listener;
};

TEST_F(ThreadedFileLoading, InterleavesTheDecodedFileAndDescribesItAtTheNextBlock)
{
    struct Case {
        const char* name;
        double rate;
        std::vector<std::vector<float>> channels;
        std::vector<float> expected;
    };
    std::vector<Case> cases = {
        {"stereo.wav", 44100, {{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}}, {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}},
        {"mono.wav", 48000, {{0.5f, -0.25f}}, {0.5f, -0.25f}},
    };
    // Long enough to be decoded in several pieces: every sample lands in its place.
    Case ramp{"ramp.wav", 48000, {{}, {}}, {}};
    for (int f = 0; f < 150001; ++f) {
        const float v = static_cast<float>(f) / 150001.0f;
        ramp.channels[0].push_back(v);
        ramp.channels[1].push_back(-v);
        ramp.expected.push_back(v);
        ramp.expected.push_back(-v);
    }
    cases.push_back(ramp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::File file = folder.getChildFile(c.name);
        writeWav(file, c.rate, c.channels);
        char* before = patcher->ref.data;
        load("sample", file);
        EXPECT_EQ(patcher->ref.data, before); // not before the next block
        block();
        EXPECT_EQ(patcher->ref.sizeInBytes, c.expected.size() * sizeof(float));
        EXPECT_EQ(installed(), c.expected);
        EXPECT_EQ(patcher->ref.type.type, VESK::DataType::Float32AudioBuffer);
        EXPECT_EQ(patcher->ref.type.channels, c.channels.size());
        EXPECT_EQ(patcher->ref.type.samplerate, c.rate);
    }
}

TEST_F(ThreadedFileLoading, ASecondFileReplacesTheFirstAndTellsTheListenerOfBoth)
{
    processor->addDataRefListener(&listener);
    const juce::File first = folder.getChildFile("first.wav");
    const juce::File second = folder.getChildFile("second.aiff");
    writeWav(first, 48000, {{0.25f, 0.25f}});
    {
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::FileOutputStream> stream(second.createOutputStream().release());
        ASSERT_NE(stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer(aiff.createWriterFor(stream.get(), 48000, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        (void)stream.release();
        const std::vector<float> samples{0.5f, 0.5f, 0.5f};
        const float* pointer = samples.data();
        ASSERT_TRUE(writer->writeFromFloatArrays(&pointer, 1, 3));
    }

    load("sample", first);
    block();
    ASSERT_EQ(installed(), (std::vector<float>{0.25f, 0.25f}));
    load("sample", second);
    block();

    EXPECT_EQ(installed(), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(processor->loadedDataRefFile("sample"), "second.aiff");
    ASSERT_TRUE(waitFor([&] { return listener.got.size() == 2; }));
    EXPECT_EQ(listener.got[0].id, "sample");
    EXPECT_EQ(listener.got[0].fileName, "first.wav");
    EXPECT_EQ(listener.got[1].id, "sample");
    EXPECT_EQ(listener.got[1].fileName, "second.aiff");
    // The first buffer is now in the release queue; the sanitizers' leak check sees it freed.
}

TEST_F(ThreadedFileLoading, AFileNoFormatReadsChangesNothing)
{
    processor->addDataRefListener(&listener);
    const juce::File text = folder.getChildFile("notes.wav");
    ASSERT_TRUE(text.replaceWithText("not audio at all"));
    const juce::File good = folder.getChildFile("good.wav");
    writeWav(good, 48000, {{0.75f}});

    // Requests are taken in order, so once the good file is recorded the bad one was tried.
    processor->loadDataRef("sample", text);
    processor->loadDataRef("other", good);
    ASSERT_TRUE(waitFor([&] { return processor->loadedDataRefFile("other") == "good.wav"; }));
    block();

    EXPECT_EQ(processor->loadedDataRefFile("sample"), "");
    EXPECT_EQ(patcher->ref.data, nullptr);
    ASSERT_TRUE(waitFor([&] { return listener.got.size() == 1; }));
    EXPECT_EQ(listener.got[0].id, "other");
}

TEST_F(ThreadedFileLoading, AnIdThePatchDoesNotExposeIsRecordedButNotTaken)
{
    processor->addDataRefListener(&listener);
    const juce::File file = folder.getChildFile("elsewhere.wav");
    writeWav(file, 48000, {{0.1f, 0.2f}});
    load("nowhere", file);
    block();

    EXPECT_EQ(processor->loadedDataRefFile("nowhere"), "elsewhere.wav");
    EXPECT_EQ(patcher->ref.data, nullptr);
    ASSERT_TRUE(waitFor([&] { return listener.got.size() == 1; }));
    EXPECT_EQ(listener.got[0].fileName, "elsewhere.wav");
}

TEST_F(ThreadedFileLoading, LoadsWithoutAListenerAndAfterItIsCleared)
{
    processor->addDataRefListener(&listener);
    processor->addDataRefListener(nullptr);
    const juce::File file = folder.getChildFile("quiet.wav");
    writeWav(file, 48000, {{0.1f}});
    load("sample", file);
    block();
    EXPECT_EQ(installed(), (std::vector<float>{0.1f}));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(listener.got.empty());
}

// The loader thread sleeps up to 500 ms between passes; a request must wake it. The bound
// leaves room for a slow machine while staying below one sleep.
TEST_F(ThreadedFileLoading, AQueuedFileWakesTheWaitingLoaderAtOnce)
{
    const juce::File file = folder.getChildFile("wake.wav");
    writeWav(file, 48000, {{0.1f}});
    juce::Thread::sleep(100); // the loader is inside its wait now
    const auto start = Clock::now();
    load("sample", file);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

} // namespace

// Teardown with buffers installed and still queued for freeing: the thread stops without
// waiting out its sleep, and the core object's own teardown releases the installed buffer
// after the processor's queue is gone (the sanitizers check that both are freed).
TEST(ThreadedFileLoadingTeardown, StopsPromptlyAndFreesEveryBuffer)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("ombrelo-teardown-" + juce::String::toHexString(juce::Random().nextInt64()));
    ASSERT_TRUE(folder.createDirectory());
    const juce::File first = folder.getChildFile("a.wav");
    const juce::File second = folder.getChildFile("b.wav");
    writeWav(first, 48000, {{0.1f, 0.2f}});
    writeWav(second, 48000, {{0.3f}});

    std::unique_ptr<VESK::JuceAudioProcessor> processor(dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter()));
    auto* patcher = new SamplePatcher();
    ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(patcher)));
    processor->prepareToPlay(48000, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    processor->loadDataRef("sample", first);
    ASSERT_TRUE(waitFor([&] { return processor->loadedDataRefFile("sample") == "a.wav"; }));
    processor->processBlock(buffer, midi);
    processor->loadDataRef("sample", second);
    ASSERT_TRUE(waitFor([&] { return processor->loadedDataRefFile("sample") == "b.wav"; }));
    processor->processBlock(buffer, midi); // a.wav's buffer goes to the release queue
    ASSERT_NE(patcher->ref.data, nullptr);

    juce::Thread::sleep(50); // the loader is inside its wait now
    const auto start = Clock::now();
    processor.reset();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
    folder.deleteRecursively();
}

// A decode that outlasts the 200 ms the loader is given to stop. Ending it by force
// unwinds through the loader's catch (...), which aborts the process; it must end by
// itself instead, handing nothing over. The file is a WAV header claiming a long stereo
// recording whose data is missing (as in a cut-off download): the reader decodes silence
// for the whole claimed length, which takes well over the stop time.
TEST(ThreadedFileLoadingTeardown, ALongDecodeEndsByItselfAndHandsNothingOver)
{
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("ombrelo-long-load-" + juce::String::toHexString(juce::Random().nextInt64()));
    ASSERT_TRUE(folder.createDirectory());
    const juce::File file = folder.getChildFile("long.wav");
    {
        constexpr int Frames = 16000000; // about a second of decoding here
        constexpr int DataBytes = Frames * 4;
        juce::MemoryOutputStream header;
        header.write("RIFF", 4);
        header.writeInt(36 + DataBytes);
        header.write("WAVEfmt ", 8);
        header.writeInt(16);
        header.writeShort(1); // integer PCM
        header.writeShort(2); // channels
        header.writeInt(48000);
        header.writeInt(48000 * 4);
        header.writeShort(4); // bytes per frame
        header.writeShort(16);
        header.write("data", 4);
        header.writeInt(DataBytes);
        ASSERT_TRUE(file.replaceWithData(header.getData(), header.getDataSize()));
    }

    RecordingListener listener;
    std::unique_ptr<VESK::JuceAudioProcessor> processor(dynamic_cast<VESK::JuceAudioProcessor*>(createPluginFilter()));
    ASSERT_TRUE(processor->getCoreObject().setPatcher(VESK::UniquePtr<VESK::PatcherInterface>(new SamplePatcher())));
    processor->prepareToPlay(48000, 64);
    processor->addDataRefListener(&listener);
    processor->loadDataRef("sample", file);
    juce::Thread::sleep(50); // the decode is under way
    processor.reset();       // returns once the loader thread has ended

    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(listener.got.empty());
    folder.deleteRecursively();
}
