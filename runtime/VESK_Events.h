/*
 * Defines the event records and EventVariant, the std::variant that carries any one of them. Every
 * record except EmptyEvent has a time field, and most also carry an optional target pointer.
 * eventTime and setEventTime read and write that time on a variant without knowing which kind it
 * holds. MessageEvent copies only the payload its type uses, and a moved-from PresetEvent is left
 * with no type, preset or callback. EventIndex mirrors the order of the variant's alternatives.
 */
#pragma once
// The event records and the tagged union that carries any of them.
// Plain values, except the shared payloads of list messages and preset events.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "VESK_List.h"
#include "VESK_Types.h"

namespace VESK {

class EventTarget;
class PatcherEventTarget;
class EngineLink;
class ParameterEventInterface;
class PatcherState;

struct EmptyEvent {
    EventTarget* target = nullptr; // never set by the system; sorts as time 0
};

struct ClockEvent {
    ClockId clock = 0;
    MillisecondTime time = 0;
    double value = 0;
    bool hasValue = false;
    EventTarget* target = nullptr;
};

struct DataRefEvent {
    enum Type : std::int32_t { DataViewUpdated = 1 };
    DataRefIndex index = 0;
    MillisecondTime time = 0;
    Type type = DataViewUpdated;
    PatcherEventTarget* target = nullptr;
};

struct MidiEvent {
    MillisecondTime time = 0;
    std::int32_t port = 0;
    // For example, a note-on uses length 3 and a one-byte realtime message uses length 1 with
    // data[1] and data[2] unused.
    std::uint64_t length = 0; // bytes in use, 1 to 3; the rest of data is ignored
    u8 data[3] = {0, 0, 0};
    EventTarget* target = nullptr;
};

struct OutletEvent {
    MillisecondTime time = 0;
    EngineLink* sender = nullptr;
    std::uint64_t outlet = 0;
    double value = 0;
    PatcherEventTarget* target = nullptr; // the sender's parent
};

struct ParameterEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0;
    ParameterValue value = 0;
    ParameterEventInterface* source = nullptr; // lets an interface recognise its own echo
    PatcherEventTarget* target = nullptr;
};

struct UniversalEvent {
    MillisecondTime time = 0;
    std::uint64_t payload1 = 0;
    std::uint64_t payload2 = 0;
    PatcherEventTarget* target = nullptr;
};

using MessageList = listbase<double, 0>;

class MessageEvent {
public:
    enum Type : std::int32_t { Number = 0, List = 1, Bang = 2 };

    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0;
    // The value -1 matches none of Number, List or Bang, so copyPayload copies nothing for a
    // default-built event.
    Type type = static_cast<Type>(-1);
    double number = 0;
    std::shared_ptr<MessageList> list;
    PatcherEventTarget* target = nullptr;

    MessageEvent() = default;
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_, double number_,
                 PatcherEventTarget* target_ = nullptr)
        : tag(tag_), objectId(objectId_), time(time_), type(Number), number(number_), target(target_)
    {
    }
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_,
                 std::shared_ptr<MessageList> list_, PatcherEventTarget* target_ = nullptr)
        : tag(tag_), objectId(objectId_), time(time_), type(List), list(std::move(list_)), target(target_)
    {
    }
    // A bang.
    MessageEvent(MessageTag tag_, MessageTag objectId_, MillisecondTime time_,
                 PatcherEventTarget* target_ = nullptr)
        : tag(tag_), objectId(objectId_), time(time_), type(Bang), target(target_)
    {
    }

    // A copy carries only the payload its type uses.
    MessageEvent(const MessageEvent& other)
        : tag(other.tag), objectId(other.objectId), time(other.time), type(other.type), target(other.target)
    {
        // Runs after the initializer list has set type, because copyPayload branches on this
        // object's own type.
        copyPayload(other);
    }
    MessageEvent& operator=(const MessageEvent& other)
    {
        if (this != &other) {
            tag = other.tag;
            objectId = other.objectId;
            time = other.time;
            type = other.type;
            target = other.target;
            // Both old payloads are cleared first, so a target that held a List and is assigned a
            // Number drops its reference to the shared list and ends with list empty and number
            // set.
            number = 0;
            list.reset();
            copyPayload(other);
        }
        return *this;
    }
    // Moves are memberwise: both payload fields move whatever the type, and a moved-from
    // std::shared_ptr is left empty.
    MessageEvent(MessageEvent&&) noexcept = default;
    MessageEvent& operator=(MessageEvent&&) noexcept = default;

private:
    void copyPayload(const MessageEvent& other)
    {
        // A Bang copies neither field, so number keeps its 0 and list stays empty.
        if (type == Number) {
            number = other.number;
        } else if (type == List) {
            list = other.list;
        }
    }
};

using PresetPtr = std::shared_ptr<PatcherState>;
using ConstPresetPtr = std::shared_ptr<const PatcherState>;
using PresetCallback = std::function<void(ConstPresetPtr)>;

class PresetEvent {
public:
    enum Type : std::int32_t { Set = 0, Touched = 1, Get = 2, SettingBegin = 3, SettingEnd = 4 };

    MillisecondTime time = 0;
    // -1 matches no enumerator, so a default-built event is none of the preset actions.
    Type type = static_cast<Type>(-1);
    PresetPtr preset;        // Set: the state to apply
    PresetCallback callback; // Get: receives the captured state

    PresetEvent() = default;
    PresetEvent(MillisecondTime time_, Type type_, PresetPtr preset_ = nullptr, PresetCallback callback_ = nullptr)
        : time(time_), type(type_), preset(std::move(preset_)), callback(std::move(callback_))
    {
    }

    PresetEvent(const PresetEvent&) = default;
    PresetEvent& operator=(const PresetEvent&) = default;

    // The source keeps its time and is left without type, state or callback.
    PresetEvent(PresetEvent&& other) noexcept
        : time(other.time), type(other.type), preset(std::move(other.preset)), callback(std::move(other.callback))
    {
        // Clearing the source leaves it as a no-op action, so it cannot apply the same state or
        // call the same callback again.
        other.reset();
    }
    PresetEvent& operator=(PresetEvent&& other) noexcept
    {
        // Without this guard a self-move would move preset and callback onto themselves and then
        // reset() would wipe them.
        if (this != &other) {
            time = other.time;
            type = other.type;
            preset = std::move(other.preset);
            callback = std::move(other.callback);
            other.reset();
        }
        return *this;
    }

private:
    void reset() noexcept
    {
        type = static_cast<Type>(-1);
        preset.reset();
        callback = nullptr;
    }
};

struct TempoEvent {
    MillisecondTime time = 0;
    double tempo = 0; // beats per minute
};

struct TransportEvent {
    MillisecondTime time = 0;
    TransportState state = TransportState::Stopped;
};

struct BeatTimeEvent {
    MillisecondTime time = 0;
    double beattime = 0; // quarter notes
};

struct TimeSignatureEvent {
    MillisecondTime time = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
};

struct StartupEvent {
    enum Type : std::int32_t { Begin = 0, End = 1 };
    MillisecondTime time = 0;
    Type type = static_cast<Type>(-1);
};

struct ParameterBangEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0;
    PatcherEventTarget* target = nullptr;
};

struct BBUEvent {
    MillisecondTime time = 0;
    double bars = 0;
    double beats = 0;
    double units = 0;
};

// Code that handles events switches on index(), so this order is fixed.
using EventVariant = std::variant<EmptyEvent, ClockEvent, DataRefEvent, MidiEvent, OutletEvent, ParameterEvent,
                                  UniversalEvent, MessageEvent, PresetEvent, TempoEvent, TransportEvent,
                                  BeatTimeEvent, TimeSignatureEvent, StartupEvent, ParameterBangEvent, BBUEvent>;

// Each value must equal its type's position in EventVariant, since handlers compare index() with
// these names; a new kind must be added at the same place in both lists.
enum EventIndex : std::size_t {
    EmptyEventIndex = 0,
    ClockEventIndex,
    DataRefEventIndex,
    MidiEventIndex,
    OutletEventIndex,
    ParameterEventIndex,
    UniversalEventIndex,
    MessageEventIndex,
    PresetEventIndex,
    TempoEventIndex,
    TransportEventIndex,
    BeatTimeEventIndex,
    TimeSignatureEventIndex,
    StartupEventIndex,
    ParameterBangEventIndex,
    BBUEventIndex,
};

// EmptyEvent has no time member, so it gets this exact-match overload, which beats the template
// and returns 0.
inline MillisecondTime eventTime(const EmptyEvent&) { return 0; }
template <typename E>
MillisecondTime eventTime(const E& e)
{
    return e.time;
}
// Throws std::bad_variant_access for a variant left without a value.
inline MillisecondTime eventTime(const EventVariant& e)
{
    // The generic lambda picks the eventTime overload for whichever alternative the variant holds.
    return std::visit([](const auto& ev) { return eventTime(ev); }, e);
}

// Sets the time of any kind that carries one (an EmptyEvent has none).
inline void setEventTime(EventVariant& e, MillisecondTime t)
{
    std::visit(
        [t](auto& ev) {
            // if constexpr discards the assignment for EmptyEvent, which would not compile because
            // it has no time member.
            if constexpr (!std::is_same<std::decay_t<decltype(ev)>, EmptyEvent>::value) {
                ev.time = t;
            }
        },
        e);
}

} // namespace VESK
