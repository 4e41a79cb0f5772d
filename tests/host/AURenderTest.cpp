/*
 * Drives the component's render selector the way a host's audio thread would. Most tests open
 * their own AUComponent, initialise it at 48 kHz with room for 256 frames, and render blocks while
 * checking that the outputs stay finite. Between them the tests cover blocks refused before or
 * beyond initialisation, odd channel counts and in-place buffers, input levels for one versus two
 * channels, MIDI and transport records with an allocation counter around steady rendering, and
 * rendering on one thread while another sets parameters, reads and writes the class info, and
 * re-initialises.
 */
#include "AUHostFixture.h"

#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using namespace ombrelo_host_test;

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kFrames = 256;

float peak(const std::vector<float>& x) {
    float p = 0;
    // Returns the largest absolute sample, or 0 for an empty vector.
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

TEST(AURender, SineInGivesFiniteAudibleOutput) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);
    StereoBlock io(kFrames);
    float outPeak = 0;
    for (uint64_t b = 0; b < 200; ++b) { // about a second of a low bass note
        io.fillSine(110.0, kRate, b * kFrames, 0.5f);
        ASSERT_EQ(component.render(io.block), kVESK_AUNoErr);
        ASSERT_TRUE(allFinite(io.out[0]) && allFinite(io.out[1])) << "block " << b;
        // Only blocks 100 to 199 (frames 25600 onward) count, so the peak comes from the later
        // half of the run.
        if (b >= 100) outPeak = std::max({outPeak, peak(io.out[0]), peak(io.out[1])});
    }
    // A peak of 0.01 is -40 dBFS; the check asks only for output that can be heard, not for an
    // exact level.
    EXPECT_GT(outPeak, 0.01f);
}

TEST(AURender, RefusesBlocksItWasNotPreparedFor) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    StereoBlock io(kFrames);
    io.fillSine(220.0, kRate, 0, 0.5f);
    // The output is pre-filled with 1.0 so the check proves that the refused render wrote zeros.
    std::fill(io.out[0].begin(), io.out[0].end(), 1.0f);
    EXPECT_EQ(component.render(io.block), kVESK_AUErr_Uninitialized);
    EXPECT_EQ(peak(io.out[0]), 0.0f) << "a refused block leaves silence, not stale samples";

    // Initialised for 128 frames, the 256-frame block is over the limit.
    ASSERT_EQ(component.initialize(kRate, kFrames / 2), kVESK_AUNoErr);
    std::fill(io.out[1].begin(), io.out[1].end(), 1.0f);
    EXPECT_EQ(component.render(io.block), kVESK_AUErr_TooManyFrames);
    EXPECT_EQ(peak(io.out[1]), 0.0f);

    // Re-initialised with room for it, the same block renders.
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);
    EXPECT_EQ(component.render(io.block), kVESK_AUNoErr);

    // After uninitialize the same block is refused again, so the prepared state does not survive.
    auto uninitialize = component.proc<VESK_AUUninitializeProc>(kVESK_AUSel_Uninitialize);
    ASSERT_EQ(uninitialize(component.self()), kVESK_AUNoErr);
    EXPECT_EQ(component.render(io.block), kVESK_AUErr_Uninitialized);
}

TEST(AURender, CopesWithOtherChannelCountsAndInPlaceBuffers) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);

    // Mono in, four outputs: the one input feeds both inputs, the extra outputs are zeroed.
    std::vector<float> mono(kFrames), outs[4];
    // The value 7.0 marks samples the render never touched. Outputs 2 and 3 must come back as 0,
    // which proves the extra outputs are written.
    for (auto& o : outs) o.assign(kFrames, 7.0f);
    const float* inputs[] = {mono.data()};
    float* outputs[] = {outs[0].data(), outs[1].data(), outs[2].data(), outs[3].data()};
    VESK_AURenderBlock block{};
    block.numFrames = kFrames;
    block.numInputChannels = 1;
    block.inputs = inputs;
    block.numOutputChannels = 4;
    block.outputs = outputs;
    for (int b = 0; b < 20; ++b) ASSERT_EQ(component.render(block), kVESK_AUNoErr);
    for (int ch = 0; ch < 4; ++ch) EXPECT_TRUE(allFinite(outs[ch])) << ch;
    EXPECT_EQ(peak(outs[2]), 0.0f);
    EXPECT_EQ(peak(outs[3]), 0.0f);

    // No input at all, and outputs written over the inputs.
    StereoBlock io(kFrames);
    io.block.numInputChannels = 0;
    // With no inputs at all, a null pointer together with a zero count must still render.
    io.block.inputs = nullptr;
    EXPECT_EQ(component.render(io.block), kVESK_AUNoErr);
    StereoBlock inPlace(kFrames);
    inPlace.fillSine(110.0, kRate, 0, 0.5f);
    // block.outputs is read again after the assignment because assigning to outPointers may move
    // its storage.
    inPlace.outPointers = {inPlace.in[0].data(), inPlace.in[1].data()};
    inPlace.block.outputs = inPlace.outPointers.data();
    EXPECT_EQ(component.render(inPlace.block), kVESK_AUNoErr);
    // The result lands in in[0], which must hold only finite samples.
    EXPECT_TRUE(allFinite(inPlace.in[0]));

    // A zero-length block does nothing; missing output pointers are refused.
    io.block.numFrames = 0;
    EXPECT_EQ(component.render(io.block), kVESK_AUNoErr);
    // Null outputs are refused even with zero frames, so this check does not depend on the frame
    // count.
    io.block.outputs = nullptr;
    EXPECT_EQ(component.render(io.block), kVESK_AUErr_BadArgument);
}

// A host that gives one input channel gives a mono source; the patch averages its two inputs,
// so the channel must feed both of them for the dry to pass at unity. Two channels, one of
// them silent, stay a stereo source: there the dry is half.
TEST(AURender, OneInputChannelIsAMonoSourceAtUnity) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);
    auto info = component.proc<VESK_AUGetParameterInfoProc>(kVESK_AUSel_GetParameterInfo);
    // Parameters are found by the name in their info, not by derived number, so this test depends
    // only on the names.
    for (uint32_t id : component.parameterIds()) {
        VESK_AUParameterInfo i{};
        ASSERT_EQ(info(component.self(), id, &i), kVESK_AUNoErr);
        if (std::string(i.name) == "Dry") {
            ASSERT_EQ(component.setParameter(id, 1.0f), kVESK_AUNoErr);
        }
        if (std::string(i.name) == "SubMix") {
            ASSERT_EQ(component.setParameter(id, 0.0f), kVESK_AUNoErr);
        }
    }
    for (const uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        StereoBlock io(kFrames);
        // StereoBlock still carries two input pointers; a count of 1 makes the component read only
        // in[0].
        io.block.numInputChannels = channels;
        float outPeak[2] = {0, 0};
        for (uint64_t b = 0; b < 40; ++b) {
            io.fillSine(440.0, kRate, b * kFrames, 0.5f);
            // in[1] is silenced on every block. With two channels the average is half of in[0], so
            // the 0.5 sine gives 0.25; with one channel it gives 0.5.
            std::fill(io.in[1].begin(), io.in[1].end(), 0.0f);
            ASSERT_EQ(component.render(io.block), kVESK_AUNoErr);
            // The first 20 blocks (5120 frames) are skipped, so only later output is measured.
            if (b < 20) continue;
            for (int ch = 0; ch < 2; ++ch) outPeak[ch] = std::max(outPeak[ch], peak(io.out[ch]));
        }
        const float expected = channels == 1 ? 0.5f : 0.25f;
        EXPECT_NEAR(outPeak[0], expected, 1e-3f);
        EXPECT_NEAR(outPeak[1], expected, 1e-3f);
    }
}

TEST(AURender, TakesMidiAndTransportWithoutAllocating) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);
    StereoBlock io(kFrames);

    const uint8_t controlChange[] = {0xB0, 0x00, 0x40};
    const uint8_t sysex[] = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
    const VESK_AUMIDIEvent midi[] = {
        {0, 3, controlChange},
        {17, 5, sysex},
        {kFrames + 100, 3, controlChange}, // past the block: played at its last frame
        {3, 0, controlChange},             // empty: skipped
    };
    VESK_AUTransport transport{};
    transport.flags = kVESK_AUTransport_HasTempo | kVESK_AUTransport_HasTimeSignature |
                      kVESK_AUTransport_HasBeatPosition;
    transport.tempo = 120.0;
    transport.timeSigNumerator = 4;
    transport.timeSigDenominator = 4;
    io.block.midiEvents = midi;
    io.block.transport = &transport;

    // MIDI goes out on every fourth block. Playing toggles every 8 blocks, and tempo is 120 for
    // the first 8 of each 16 blocks, then 96. beatPosition is elapsed seconds times beats per
    // second. For example, block 10 is playing at 96 BPM, and its beat is 2560 / 48000 * 1.6 ≈
    // 0.0853.
    auto renderBlocks = [&](uint64_t first, uint64_t count) {
        for (uint64_t b = first; b < first + count; ++b) {
            io.fillSine(82.4, kRate, b * kFrames, 0.5f);
            io.block.numMIDIEvents = (b % 4 == 0) ? 4 : 0;
            transport.isPlaying = (b / 8) % 2;
            transport.tempo = (b % 16 < 8) ? 120.0 : 96.0;
            transport.beatPosition = double(b) * kFrames / kRate * transport.tempo / 60.0;
            ASSERT_EQ(component.render(io.block), kVESK_AUNoErr) << b;
            ASSERT_TRUE(allFinite(io.out[0]) && allFinite(io.out[1])) << b;
        }
    };
    {
        // The counter sees allocations made inside the library.
        ombrelo_test::AllocationScope probe;
        VESK_AUClassInfo* info = nullptr;
        ASSERT_EQ(component.proc<VESK_AUGetClassInfoProc>(kVESK_AUSel_GetClassInfo)(component.self(), &info),
                  kVESK_AUNoErr);
        component.proc<VESK_AUReleaseClassInfoProc>(kVESK_AUSel_ReleaseClassInfo)(component.self(), info);
        // A class-info read inside the scope must register allocations, which proves the counter
        // sees the library's allocations before a count of zero is trusted below.
        ASSERT_GT(probe.count(), 0u);
    }
    renderBlocks(0, 32); // let buffers and lists reach their working size
    // This scope opens only after the warm-up, so it counts steady-state rendering alone.
    ombrelo_test::AllocationScope scope;
    // The 64 blocks cover four full 16-block cycles of tempo and play changes, and sixteen blocks
    // that carry MIDI.
    renderBlocks(32, 64);
    EXPECT_EQ(scope.count(), 0u);

    // Without a transport record the block still renders.
    io.block.transport = nullptr;
    EXPECT_EQ(component.render(io.block), kVESK_AUNoErr);
}

TEST(ThreadedAURender, AudioThreadRendersWhileTheMainThreadWorks) {
    AUComponent component;
    ASSERT_TRUE(component.isOpen());
    ASSERT_EQ(component.initialize(kRate, kFrames), kVESK_AUNoErr);
    const std::vector<uint32_t> ids = component.parameterIds();

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> blocks{0};
    // The audio thread renders until stop is set, counting blocks and failures in atomics because
    // the main thread reads them.
    std::thread audio([&] {
        StereoBlock io(kFrames);
        for (uint64_t b = 0; !stop.load(); ++b) {
            io.fillSine(110.0, kRate, b * kFrames, 0.5f);
            VESK_AUStatus status = component.render(io.block);
            // Re-initialising waits for the block, so the instance never looks unprepared.
            if (status != kVESK_AUNoErr || !allFinite(io.out[0]))
                failures.fetch_add(1);
            blocks.fetch_add(1);
        }
    });

    // The three class-info selectors are looked up once, before the loop.
    auto getInfo = component.proc<VESK_AUGetClassInfoProc>(kVESK_AUSel_GetClassInfo);
    auto setInfo = component.proc<VESK_AUSetClassInfoProc>(kVESK_AUSel_SetClassInfo);
    auto release = component.proc<VESK_AUReleaseClassInfoProc>(kVESK_AUSel_ReleaseClassInfo);
    for (int round = 0; round < 40; ++round) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(component.setParameter(ids[i], float((round + i) % 3) / 2.0f), kVESK_AUNoErr);
        VESK_AUClassInfo* info = nullptr;
        ASSERT_EQ(getInfo(component.self(), &info), kVESK_AUNoErr);
        // The class info is read and written straight back while rendering runs, then released.
        EXPECT_EQ(setInfo(component.self(), info), kVESK_AUNoErr);
        release(component.self(), info);
        if (round % 10 == 9) {
            // Rounds 9, 19, 29 and 39 re-initialise; 9 and 29 switch to 44100 Hz, while 19 and 39
            // go back to 48000.
            EXPECT_EQ(component.initialize(round % 20 == 9 ? 44100.0 : kRate, kFrames), kVESK_AUNoErr);
        }
        EXPECT_EQ(component.runMessageLoop(2), kVESK_AUNoErr);
    }
    while (blocks.load() < 50) std::this_thread::yield();
    stop = true;
    audio.join();
    // Any non-zero status or non-finite left channel in any block counts as a failure.
    EXPECT_EQ(failures.load(), 0);
}
