// The processor's timer against a processor destroyed on another thread while the message
// thread's timer pass has picked that timer and not yet called into it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "VESK_BinaryData.h"
#include "VESK_EmbeddedDescription.h"
#include "VESK_JuceAudioProcessor.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> holdNextPass{false};
std::atomic<bool> passHeld{false};
std::atomic<bool> processorGone{false};

// Holds one pass, once armed, until the processor is gone (10 s at most).
void holdPassUntilTheProcessorIsGone()
{
    if (!holdNextPass.exchange(false)) {
        return;
    }
    passHeld.store(true);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!processorGone.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The pass then goes on into the timer: it must still be there (the address sanitizer
// reports a timer freed with its processor), and it must no longer reach the processor.
TEST(ThreadedOutgoingEventsTeardown, ATimerPassThatPickedTheTimerOutlivesTheProcessorDestroyedMeanwhile)
{
    VESK::JuceAudioProcessor::timerPassHookForTests.store(&holdPassUntilTheProcessorIsGone);
    std::atomic<bool> hostDone{false};
    bool held = false;
    std::thread hostThread([&] {
        VESK::BinaryDataImpl::Table table;
        VESK::BinaryDataImpl data(table);
        auto processor = std::make_unique<VESK::JuceAudioProcessor>(VESK::embeddedPatcherDescription(),
                                                                    nlohmann::json::object(), data, nullptr);
        holdNextPass.store(true);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!passHeld.load() && Clock::now() < until) {
            std::this_thread::yield();
        }
        held = passHeld.load();
        processor.reset();
        processorGone.store(true);
        hostDone.store(true);
    });
    while (!hostDone.load()) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    hostThread.join();
    // The message that keeps the timer, posted after the held pass.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    VESK::JuceAudioProcessor::timerPassHookForTests.store(nullptr);

    EXPECT_TRUE(held);
}

} // namespace
