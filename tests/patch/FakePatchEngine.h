/*
 * Provides FakeEngine, which implements the engine interface by recording scheduled events,
 * parameter notices, number messages and preset touches in public vectors. Also provides
 * PatchFixture, which links a fresh patch to it. Tests read the records directly and empty them
 * between steps with clearRecords. Interface calls the tests do not inspect are empty overrides.
 */
#pragma once
// A small stand-in engine that records what the patch asks of it and can replay
// the scheduled start-up events the way the engine's first block would.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "vesk_source.h"

namespace patch_test {

using Patch = VESK::veskmatic<VESK::EXTERNALENGINE>;
using VESK::vesk_source_detail::TAG;

class FakeEngine : public VESK::EngineInterface {
public:
    // Clock entries carry a target, a clock id and an optional value. Bang entries carry only a
    // parameter index and have no target.
    struct Scheduled {
        enum Kind { Clock, Bang } kind;
        VESK::EventTarget* target;
        VESK::ClockId clock;
        VESK::ParameterIndex index;
        double time;
        bool hasValue;
        double value;
    };
    struct Notice {
        VESK::ParameterIndex index;
        double value;
        bool ignoreValue;
    };
    struct Message {
        VESK::MessageTag tag;
        VESK::MessageTag objectId;
        double number;
        double time;
    };

    // Nothing in the engine advances now; tests set it themselves.
    double now = 0;
    std::vector<Scheduled> scheduled;
    std::vector<Notice> notices;
    std::vector<Message> messages;
    int presetTouches = 0;

    void scheduleClockEvent(VESK::EventTarget* target, VESK::ClockId clock, double time) override
    {
        scheduled.push_back({Scheduled::Clock, target, clock, 0, time, false, 0});
    }
    void scheduleClockEventWithValue(VESK::EventTarget* target, VESK::ClockId clock, double time,
                                     double value) override
    {
        scheduled.push_back({Scheduled::Clock, target, clock, 0, time, true, value});
    }
    void scheduleParameterBang(VESK::ParameterIndex index, double offset) override
    {
        // A bang is stamped at now plus its offset, whereas clock events keep the absolute time
        // they were given.
        scheduled.push_back({Scheduled::Bang, nullptr, 0, index, now + offset, false, 0});
    }
    void sendNumMessage(VESK::MessageTag tag, VESK::MessageTag objectId, double number, double time) override
    {
        messages.push_back({tag, objectId, number, time});
    }
    void notifyParameterValueChanged(VESK::ParameterIndex index, double value, bool ignoreValue) override
    {
        notices.push_back({index, value, ignoreValue});
    }
    double getCurrentTime() override { return now; }
    void presetTouched() override { ++presetTouches; }

    // The flushes do nothing, so events already queued stay queued.
    void flushClockEvents(VESK::EventTarget*, VESK::ClockId, bool) override {}
    void flushClockEventsWithValue(VESK::EventTarget*, VESK::ClockId, double, bool) override {}
    void sendMidiEvent(int, int, int, int, double) override {}
    void sendMidiEventList(int, const VESK::listbase<double, 0>&, double) override {}
    void sendOutlet(VESK::EngineLink*, VESK::Index, double, std::int64_t) override {}
    void sendDataRefUpdated(VESK::DataRefIndex) override {}
    void sendTempoEvent(double) override {}
    void sendTransportEvent(VESK::TransportState) override {}
    void sendBeatTimeEvent(double) override {}
    void sendTimeSignatureEvent(std::int64_t, std::int64_t) override {}
    void sendListMessage(VESK::MessageTag, VESK::MessageTag, const VESK::listbase<double, 0>&, double) override {}
    void sendBangMessage(VESK::MessageTag, VESK::MessageTag, double) override {}
    void scheduleParameterChange(VESK::ParameterIndex, double, double) override {}
    void updatePatcherEventTarget(const VESK::EventTarget*, VESK::PatcherEventTarget*) override {}
    void rescheduleEventTarget(const VESK::EventTarget*) override {}

    // Delivers everything scheduled so far, in scheduling order, as a dispatch pass would
    // (events due before now arrive stamped with now). Events scheduled meanwhile wait.
    void dispatchScheduled(Patch& patch)
    {
        std::vector<Scheduled> due;
        // Swapping the queue out first sends events scheduled during dispatch to the emptied
        // vector, where they wait for a later pass. The loop never walks a vector that is being
        // appended to.
        due.swap(scheduled);
        for (const Scheduled& e : due) {
            const double t = std::max(now, e.time);
            if (e.kind == Scheduled::Clock) {
                // The target must still be alive at this point, which is why callers clear the
                // queue before replacing a patch.
                e.target->processClockEvent(t, e.clock, e.hasValue, e.value);
            } else {
                // Bangs go to the patch passed in, since a Bang entry stores no target.
                patch.processParameterBangEvent(e.index, t);
            }
        }
    }

    // Leaves the scheduling queue and now untouched.
    void clearRecords()
    {
        notices.clear();
        messages.clear();
        presetTouches = 0;
    }

    // Returns copies of the matching messages in the order they were sent.
    std::vector<Message> messagesTagged(VESK::MessageTag tag) const
    {
        std::vector<Message> out;
        for (const Message& m : messages) {
            if (m.tag == tag) {
                out.push_back(m);
            }
        }
        return out;
    }
};

// A patch linked to the fake engine and initialised; started() also runs its start-up events.
class PatchFixture : public ::testing::Test {
protected:
    // The engine is linked before initialize, so anything initialize schedules lands in this
    // engine's queue for started() to replay.
    void SetUp() override
    {
        patch->engine = &engine;
        patch->initialize();
    }

    // Clearing after the dispatch leaves only the effects of a test's own steps in the records.
    void started()
    {
        engine.dispatchScheduled(*patch);
        engine.clearRecords();
    }

    FakeEngine engine;
    // Held by unique_ptr so a test can swap in a fresh patch mid-test.
    std::unique_ptr<Patch> patch = std::make_unique<Patch>();
};

} // namespace patch_test
