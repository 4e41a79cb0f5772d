// A small external built in several variants to exercise the loader:
//   TEST_EXT_MAJOR / TEST_EXT_MINOR  the interface version it reports (default 1.0)
//   TEST_EXT_MINIMAL                 knows only "getInterfaceVersion" and "getNumParameters"
//   TEST_EXT_NO_VERSION              does not offer "getInterfaceVersion"
//   TEST_EXT_NO_ENTRY                exports no "ext_initialize"
//   TEST_EXT_NULL_GETTER             "ext_initialize" answers null
#include "TestExternalProtocol.h"
#include "VESK_ExternalABI.h"

#include <algorithm>
#include <cstring>

#ifndef TEST_EXT_MAJOR
// Build flags can override these defaults; getInterfaceVersion writes them out unchanged as the
// major and minor numbers the loader sees.
#define TEST_EXT_MAJOR 1
#endif
#ifndef TEST_EXT_MINOR
#define TEST_EXT_MINOR 0
#endif

namespace {

using namespace VESK;
namespace te = test_external;

// Host functions resolved once by ext_initialize; the callbacks below call through them directly,
// so ext_initialize must run before the host calls any instance function.
struct Host {
    HostFn::ScheduleClockEvent scheduleClockEvent = nullptr;
    HostFn::ScheduleClockEventWithValue scheduleClockEventWithValue = nullptr;
    HostFn::FlushClockEvents flushClockEvents = nullptr;
    HostFn::FlushClockEventsWithValue flushClockEventsWithValue = nullptr;
    HostFn::SendMidiEvent sendMidiEvent = nullptr;
    HostFn::SendMidiEventList sendMidiEventList = nullptr;
    HostFn::GetCurrentTime getCurrentTime = nullptr;
    HostFn::SendOutlet sendOutlet = nullptr;
    HostFn::Log log = nullptr;
} host;

// Looks a host function up by name and casts the untyped pointer to Function, which is only
// correct when Function matches the signature the host serves under that name.
template <typename Function>
Function hostFunction(HostFunctionGetter getter, const char* name)
{
    return reinterpret_cast<Function>(getter(name));
}

// Instances come from a fixed pool: nothing deletes an external, and the pool keeps
// them reachable for the leak checker.
struct Instance {
    // The host's opaque pointer from initialize, passed back as the first argument of every host
    // call this instance makes.
    void* handle = nullptr;
    // Gain at index 0 and offset at index 1; starting at 1 and 0 matches the initialValue that
    // parameterInfo reports.
    double values[te::NumParameters] = {1.0, 0.0};
    double sampleRate = 0;
    Index maxBlockSize = 0;
};
// Slots are handed out in order by createExternal and never reused.
Instance pool[64];
// Number of slots handed out, which is also the index of the next free one.
int poolUsed = 0;

// Only valid for pointers that createExternal placed in the pool.
Instance* self(void* instance) { return static_cast<Instance*>(instance); }

[[maybe_unused]] void getInterfaceVersion(int* major, int* minor)
{
    *major = TEST_EXT_MAJOR;
    *minor = TEST_EXT_MINOR;
}

void createExternal(void** instance)
{
    // Once all 64 slots are used, *instance is left as the caller set it.
    if (poolUsed < 64) {
        *instance = &pool[poolUsed++];
    }
}

void initialize(void* instance, void* handle)
{
    self(instance)->handle = handle;
    // Logs the protocol's message, which shows a test both that initialize ran and that "log" was
    // resolved.
    host.log(LogLevel::Info, te::InitializedMessage);
}

// Serves as the MIDI input and output port counts and the input and output channel counts in the
// table.
Index one(void*) { return 1; }
Index numParameters(void*) { return te::NumParameters; }
// Only the minimal build uses this; it answers MinimalNumParameters (7) although the instance
// stores two values.
[[maybe_unused]] Index minimalNumParameters(void*) { return te::MinimalNumParameters; }

const char* parameterName(void*, ParameterIndex index)
{
    // Indices past the two parameters answer an empty string rather than null.
    return index == 0 ? "gain" : index == 1 ? "offset" : "";
}

const char* parameterId(void*, ParameterIndex index)
{
    return index == 0 ? "gain/id" : index == 1 ? "offset/id" : "";
}

void parameterInfo(void*, ParameterIndex index, ParameterInfo* info)
{
    // For indices past the two parameters, info is left as the caller filled it.
    if (index >= te::NumParameters) {
        return;
    }
    info->minimum = 0;
    info->maximum = 10;
    info->initialValue = index == 0 ? 1 : 0;
    info->visible = true;
}

ParameterValue parameterValue(void* instance, ParameterIndex index)
{
    // Out-of-range indices read as 0.
    return index < te::NumParameters ? self(instance)->values[index] : 0;
}

ParameterValue constrain(void*, ParameterIndex, ParameterValue value)
{
    // The same [0, 10] range for every index: -3 becomes 0, 12.5 becomes 10, 4 stays 4.
    return std::min(10.0, std::max(0.0, value));
}

// The time argument is ignored and the value applies at once, clamped: setting gain to 15 stores
// 10.
void setParameterValue(void* instance, ParameterIndex index, ParameterValue value, MillisecondTime)
{
    if (index < te::NumParameters) {
        self(instance)->values[index] = constrain(instance, index, value);
    }
}

// Maps the 0..10 range linearly onto 0..1, so 2.5 becomes 0.25; nothing clamps, so 20 normalizes
// to 2.
ParameterValue toNormalized(void*, ParameterIndex, ParameterValue value) { return value / 10; }
ParameterValue fromNormalized(void*, ParameterIndex, ParameterValue value) { return value * 10; }

// Both values are stored, but process reads neither; the trailing flag is ignored.
void prepareToProcess(void* instance, double sampleRate, Index maxBlockSize, bool)
{
    self(instance)->sampleRate = sampleRate;
    self(instance)->maxBlockSize = maxBlockSize;
}

// out = in * gain + offset
void process(void* instance, const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
             Index numOutputs, Index frames)
{
    // With no output channel nothing is written.
    if (numOutputs < 1) {
        return;
    }
    const Instance* s = self(instance);
    for (Index i = 0; i < frames; ++i) {
        // Only the first input channel is read; with no input the output is just the offset.
        const double in = numInputs > 0 ? inputs[0][i] : 0.0;
        // Example: gain 2, offset 1 and input 0.5 give 2.0.
        outputs[0][i] = in * s->values[0] + s->values[1];
    }
}

void processMidiEvent(void* instance, MillisecondTime time, int port, const u8* data, Index length)
{
    // Messages shorter than three bytes are dropped; longer ones are answered from their first
    // three bytes only.
    if (length < 3) {
        return;
    }
    void* handle = self(instance)->handle;
    // Masking the low nibble matches the status on every channel: 0x93 & 0xF0 is 0x90, so it is
    // echoed.
    if ((data[0] & 0xF0) == te::EchoNote) {
        host.sendMidiEvent(handle, port, data[0], data[1], data[2], time);
    } else if ((data[0] & 0xF0) == te::EchoAsList) {
        // The three bytes travel as doubles, so a status of 0xB0 arrives as 176.0.
        listbase<double, 0> bytes{double(data[0]), double(data[1]), double(data[2])};
        host.sendMidiEventList(handle, port, bytes, time);
    }
}

void processClockEvent(void* instance, MillisecondTime time, ClockId clockId, bool hasValue, ParameterValue value)
{
    void* handle = self(instance)->handle;
    switch (clockId) {
        // Schedules ScheduledClock five milliseconds after this event: an event at time 100
        // schedules one at 105.
        case te::ScheduleLater: host.scheduleClockEvent(handle, te::ScheduledClock, time + 5); break;
        case te::ScheduleLaterWithValue:
            host.scheduleClockEventWithValue(handle, te::ScheduledClock, time + 5, value);
            break;
        case te::Flush: host.flushClockEvents(handle, te::ScheduledClock, hasValue); break;
        case te::FlushWithValue: host.flushClockEventsWithValue(handle, te::ScheduledClock, value, hasValue); break;
        // Forwards the event's value along with the fixed arguments 2 and 64 that the protocol
        // header lists.
        case te::Outlet: host.sendOutlet(handle, nullptr, 2, value, 64); break;
        case te::OutletCurrentTime: host.sendOutlet(handle, nullptr, 6, host.getCurrentTime(handle), 0); break;
        case te::LogWarning: host.log(LogLevel::Warning, "clock seven"); break;
        // When the host delivers the clock scheduled above, the event is answered with a MIDI
        // message carrying the event's own time.
        case te::ScheduledClock: host.sendMidiEvent(handle, 0, te::ScheduledAnswer, 40, 0, time); break;
        // Any other clock id is ignored.
        default: break;
    }
}

// Gives every entry point the single type ExtFunction so that one table can hold them; the loader
// must cast back to the exact signature named here.
template <typename Function>
ExtFunction untyped(Function f)
{
    return reinterpret_cast<ExtFunction>(f);
}

[[maybe_unused]] ExtFunction getter(const char* name)
{
    struct Named {
        const char* name;
        ExtFunction function;
    };
#ifndef TEST_EXT_NO_VERSION
    // Checked before the minimal cut-off, so the minimal build also reports its version unless
    // TEST_EXT_NO_VERSION is set.
    if (std::strcmp(name, "getInterfaceVersion") == 0) {
        return untyped<ExtEntry::GetInterfaceVersion>(&getInterfaceVersion);
    }
#endif
#ifdef TEST_EXT_MINIMAL
    // The minimal build answers only these two names; every other name, createExternal included,
    // gets null and the table is never reached.
    if (std::strcmp(name, "getNumParameters") == 0) {
        return untyped<ExtEntry::GetCount>(&minimalNumParameters);
    }
    return nullptr;
#endif
    // A function-local static, built on the first lookup and shared by later ones.
    static const Named table[] = {
        {"createExternal", untyped<ExtEntry::CreateExternal>(&createExternal)},
        {"initialize", untyped<ExtEntry::Initialize>(&initialize)},
        {"getNumMidiInputPorts", untyped<ExtEntry::GetCount>(&one)},
        {"getNumMidiOutputPorts", untyped<ExtEntry::GetCount>(&one)},
        {"getNumParameters", untyped<ExtEntry::GetCount>(&numParameters)},
        {"getParameterName", untyped<ExtEntry::GetParameterText>(&parameterName)},
        {"getParameterId", untyped<ExtEntry::GetParameterText>(&parameterId)},
        {"getParameterInfo", untyped<ExtEntry::GetParameterInfo>(&parameterInfo)},
        {"getParameterValue", untyped<ExtEntry::GetParameterValue>(&parameterValue)},
        {"setParameterValue", untyped<ExtEntry::SetParameterValue>(&setParameterValue)},
        {"convertToNormalizedParameterValue", untyped<ExtEntry::ConvertParameterValue>(&toNormalized)},
        {"convertFromNormalizedParameterValue", untyped<ExtEntry::ConvertParameterValue>(&fromNormalized)},
        {"constrainParameterValue", untyped<ExtEntry::ConvertParameterValue>(&constrain)},
        {"prepareToProcess", untyped<ExtEntry::PrepareToProcess>(&prepareToProcess)},
        {"process", untyped<ExtEntry::Process>(&process)},
        {"getNumInputChannels", untyped<ExtEntry::GetCount>(&one)},
        {"getNumOutputChannels", untyped<ExtEntry::GetCount>(&one)},
        {"processMidiEvent", untyped<ExtEntry::ProcessMidiEvent>(&processMidiEvent)},
        {"processClockEvent", untyped<ExtEntry::ProcessClockEvent>(&processClockEvent)},
    };
    // A linear search by strcmp; the names are distinct, so the first match is the only one, and
    // an unknown name gets null.
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

} // namespace

#ifndef TEST_EXT_NO_ENTRY
// Resolves all nine host functions before handing back the getter, so they are set before the host
// can create or drive an instance; a second call overwrites them.
extern "C" __attribute__((visibility("default"))) ExtFunctionGetter ext_initialize(HostFunctionGetter hostFunctions)
{
    host.scheduleClockEvent = hostFunction<HostFn::ScheduleClockEvent>(hostFunctions, "scheduleClockEvent");
    host.scheduleClockEventWithValue =
        hostFunction<HostFn::ScheduleClockEventWithValue>(hostFunctions, "scheduleClockEventWithValue");
    host.flushClockEvents = hostFunction<HostFn::FlushClockEvents>(hostFunctions, "flushClockEvents");
    host.flushClockEventsWithValue =
        hostFunction<HostFn::FlushClockEventsWithValue>(hostFunctions, "flushClockEventsWithValue");
    host.sendMidiEvent = hostFunction<HostFn::SendMidiEvent>(hostFunctions, "sendMidiEvent");
    host.sendMidiEventList = hostFunction<HostFn::SendMidiEventList>(hostFunctions, "sendMidiEventList");
    host.getCurrentTime = hostFunction<HostFn::GetCurrentTime>(hostFunctions, "getCurrentTime");
    host.sendOutlet = hostFunction<HostFn::SendOutlet>(hostFunctions, "sendOutlet");
    host.log = hostFunction<HostFn::Log>(hostFunctions, "log");
#ifdef TEST_EXT_NULL_GETTER
    // The host functions are still resolved, but the loader receives no getter.
    return nullptr;
#else
    return &getter;
#endif
}
#else
// Exported under another name, so the library opens but lacks the entry point.
extern "C" __attribute__((visibility("default"))) int not_ext_initialize() { return 0; }
#endif
