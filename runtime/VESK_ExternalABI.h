#pragma once
// What crosses the boundary between the runtime and an external's code bundle.
// A bundle includes this header only; it links nothing of the runtime and reaches
// the host solely through the functions that the host-function getter hands it.
#include "VESK_List.h"
#include "VESK_Logger.h"
#include "VESK_ParameterInfo.h"
#include "VESK_Types.h"

namespace VESK {

// Entry points and host functions travel untyped and are cast to their own
// signature (below) where they are called.
using ExtFunction = void (*)();
using ExtFunctionGetter = ExtFunction (*)(const char* name);
using HostFunctionGetter = ExtFunction (*)(const char* name);

// The one symbol the runtime looks up in a bundle: it receives the host's getter
// and answers with the bundle's own.
using ExtInitializeFunction = ExtFunctionGetter (*)(HostFunctionGetter hostFunctions);
constexpr const char* ExtInitializeSymbol = "ext_initialize";

constexpr int ExternalInterfaceMajorVersion = 1;
constexpr int ExternalInterfaceMinorVersion = 0;

// Bundle entry points: the external's instance first, then the arguments of the
// loader operation that calls it. "getInterfaceVersion" comes before any instance.
namespace ExtEntry {
using GetInterfaceVersion = void (*)(int* major, int* minor);
using CreateExternal = void (*)(void** instance);
using DeleteExternal = void (*)(void* instance);
// `handle` is what the host functions below take as their first argument.
using Initialize = void (*)(void* instance, void* handle);
using GetCount = Index (*)(void* instance);
using GetParameterText = const char* (*)(void* instance, ParameterIndex index);
using GetParameterInfo = void (*)(void* instance, ParameterIndex index, ParameterInfo* info);
using GetParameterValue = ParameterValue (*)(void* instance, ParameterIndex index);
using SetParameterValue = void (*)(void* instance, ParameterIndex index, ParameterValue value, MillisecondTime time);
using ConvertParameterValue = ParameterValue (*)(void* instance, ParameterIndex index, ParameterValue value);
using PrepareToProcess = void (*)(void* instance, double sampleRate, Index maxBlockSize, bool force);
using Process = void (*)(void* instance, const SampleValue* const* inputs, Index numInputs,
                         SampleValue* const* outputs, Index numOutputs, Index frames);
using ProcessMidiEvent = void (*)(void* instance, MillisecondTime time, int port, const u8* data, Index length);
using ProcessClockEvent = void (*)(void* instance, MillisecondTime time, ClockId clockId, bool hasValue,
                                   ParameterValue value);
} // namespace ExtEntry

// Host functions, by the names the host-function getter knows them. All but
// "getInterfaceVersion" and "log" take the handle given to "initialize" first.
namespace HostFn {
using GetInterfaceVersion = void (*)(int* major, int* minor);
using ScheduleClockEvent = void (*)(void* handle, ClockId clockId, MillisecondTime time);
using ScheduleClockEventWithValue = void (*)(void* handle, ClockId clockId, MillisecondTime time, double value);
using FlushClockEvents = void (*)(void* handle, ClockId clockId, bool execute);
using FlushClockEventsWithValue = void (*)(void* handle, ClockId clockId, double value, bool execute);
using SendMidiEvent = void (*)(void* handle, int port, int b1, int b2, int b3, MillisecondTime time);
using SendMidiEventList = void (*)(void* handle, int port, const listbase<double, 0>& bytes, MillisecondTime time);
using GetCurrentTime = MillisecondTime (*)(void* handle);
// The second pointer is not read.
using SendOutlet = void (*)(void* handle, void* unused, Index outletIndex, double value, std::int64_t sampleOffset);
using Log = void (*)(LogLevel level, const char* text);
} // namespace HostFn

} // namespace VESK
