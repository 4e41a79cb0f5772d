#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "ExternalDataFakes.h"
#include "VESK.h"

using namespace VESK;
using namespace ombrelo_test;

// A loader thread hands numbered blocks over while the audio thread runs and a message thread
// reads the exposed reference, the way the adapter uses the road: released blocks come back
// through a lock-free queue and are freed on the loader thread.
TEST(ThreadedExternalData, BlocksFromAnotherThreadAreInstalledInOrderAndEachReleasedOnce)
{
    constexpr int Count = 2000;
    constexpr int Floats = 32;

    auto* patcher = new DataRefPatcher();
    patcher->declare("sample", DataType::Float32AudioBuffer, "kick.wav");
    int torn = 0, backwards = 0, lastSeen = -1; // audio thread only until it is joined
    patcher->onProcess = [&](FakePatcher& p) {
        const DataRef& ref = static_cast<DataRefPatcher&>(p).ref(0);
        if (ref.data == nullptr) {
            return;
        }
        const float* samples = reinterpret_cast<const float*>(ref.data);
        for (int i = 1; i < Floats; ++i) {
            torn += samples[i] != samples[0] ? 1 : 0;
        }
        const int seq = static_cast<int>(samples[0]);
        backwards += seq < lastSeen ? 1 : 0;
        lastSeen = seq;
    };

    auto engine = std::make_unique<Engine>();
    engine->setPatcher(PatcherPtr(patcher));
    engine->prepareToProcess(48000, 32, false);

    SingleProducerQueue<char*> dealloc; // filled by whichever thread runs the release
    std::vector<int> freed(Count, 0);
    auto freeBlock = [&](char* data) {
        float* samples = reinterpret_cast<float*>(data);
        ++freed[static_cast<int>(samples[0])];
        delete[] samples;
    };
    auto drainDealloc = [&] {
        char* data = nullptr;
        while (dealloc.dequeue(data)) {
            freeBlock(data);
        }
    };

    std::atomic<bool> loaderDone{false};
    std::atomic<bool> audioDone{false};
    std::thread loader([&] {
        for (int seq = 0; seq < Count; ++seq) {
            float* samples = new float[Floats];
            for (int i = 0; i < Floats; ++i) {
                samples[i] = static_cast<float>(seq);
            }
            const bool taken = engine->setExternalData("sample", reinterpret_cast<char*>(samples),
                                                       Floats * sizeof(float), float32(1, 48000),
                                                       [&dealloc](const char*, char* data) { dealloc.enqueue(data); });
            EXPECT_TRUE(taken);
            drainDealloc();
            if (seq % 64 == 0) {
                std::this_thread::yield();
            }
        }
        loaderDone.store(true);
    });
    std::thread audio([&] {
        Buffers out(2, 32);
        for (;;) {
            const bool last = loaderDone.load(); // every request is queued before the flag
            engine->process(nullptr, 0, out.out(), 2, 32, nullptr, nullptr);
            if (last) {
                break;
            }
        }
        audioDone.store(true);
    });
    int badReads = 0;
    std::thread message([&] {
        while (!audioDone.load()) {
            const ExternalDataInfo info = engine->getExternalDataInfo(0);
            badReads += info.type != DataType::Float32AudioBuffer ? 1 : 0;
            badReads += std::string(info.file) != "kick.wav" ? 1 : 0;
            badReads += std::string(engine->getExternalDataId(0)) != "sample" ? 1 : 0;
            std::this_thread::yield();
        }
    });
    loader.join();
    audio.join();
    message.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(badReads, 0);
    EXPECT_EQ(lastSeen, Count - 1);
    EXPECT_EQ(patcher->updates.size(), static_cast<std::size_t>(Count)); // one announcement each

    engine.reset(); // hands the installed block back on this thread
    drainDealloc();
    int wrong = 0;
    for (int n : freed) {
        wrong += n != 1 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
}
