/*
 * Loads external bundles from a folder with dlopen and keeps one ExternalModule per name in a
 * process-wide table. A module resolves every entry point through the getter that the bundle's
 * ext_initialize returns, and stores dummyExtFunction for any entry the bundle lacks. An
 * ExternalLoader owns one instance made by its module and forwards each operation to the matching
 * entry, or returns a fallback when the entry is the dummy. In the other direction,
 * hostFunctionGetter gives the bundle the host functions; each one maps its handle back to a
 * loader and its engine. A static object registers ExternalLoaderFactory with the symbol registry
 * while the program starts.
 */
#include "VESK_ExternalLoader.h"

#include "VESK_EngineInterface.h"
#include "VESK_SymbolRegistry.h"

#include <dlfcn.h>

#include <cstring>
#include <unordered_map>

namespace VESK {

namespace {

// Indexed by ExternalModule::Entry: getExtFunctions fills entries[i] from entryNames[i], so
// position i must name the entry point of enumerator i.
const char* const entryNames[ExternalModule::NumEntries] = {
    "createExternal",
    "deleteExternal",
    "initialize",
    "getNumMidiInputPorts",
    "getNumMidiOutputPorts",
    "getNumParameters",
    "getParameterName",
    "getParameterId",
    "getParameterInfo",
    "getParameterValue",
    "setParameterValue",
    "convertToNormalizedParameterValue",
    "convertFromNormalizedParameterValue",
    "constrainParameterValue",
    "prepareToProcess",
    "process",
    "getNumInputChannels",
    "getNumOutputChannels",
    "processMidiEvent",
    "processClockEvent",
};

// Keyed by the external's name. No lock: loading is for one thread at a time.
// Entries are never removed, so a bundle, once opened, stays loaded.
using ModuleTable = std::unordered_map<String, std::shared_ptr<ExternalModule>, StringHasher>;

ModuleTable& moduleTable()
{
    static ModuleTable table = [] {
        ModuleTable t;
        t.max_load_factor(1.0f);
        return t;
    }();
    return table;
}

struct StaticRegistration {
    StaticRegistration()
    {
        // Constructs the table during this registration, before the factory is reachable through
        // the registry.
        moduleTable();
        DynamicSymbolRegistry::registerSymbol("ExternalLoaderFactory", reinterpret_cast<void*>(&ExternalLoaderFactory));
    }
};
// A namespace-scope object, so its constructor runs during static initialization.
const StaticRegistration staticRegistration;

// A missing entry is recognised by its address alone.
bool isDummy(ExtFunction f) { return f == &dummyExtFunction; }

EngineInterface* engineOf(void* handle)
{
    // A null handle yields no engine, and each host function below then does nothing.
    return handle == nullptr ? nullptr : ExternalLoader::fromHandle(handle)->getEngine();
}

template <typename Function>
ExtFunction untyped(Function f)
{
    return reinterpret_cast<ExtFunction>(f);
}

} // namespace

void dummyExtFunction() {}

// ---- ExternalModule

const char* ExternalModule::entryName(Entry entry)
{
    // An index outside 0 to NumEntries-1, NumEntries itself included, yields null.
    return entry >= 0 && entry < NumEntries ? entryNames[entry] : nullptr;
}

ExternalModule::ExternalModule(const char* name_, const char* folder_) : name(name_), folder(folder_)
{
    // Every slot holds the dummy before open runs, so no slot is ever left uninitialized.
    for (ExtFunction& e : entries) {
        e = dummyExtFunction;
    }
    valid = open();
    // Runs even when open fails; with getter null, getExtFunction returns the dummy for every
    // entry, so each loader operation falls back.
    getExtFunctions();
}

bool ExternalModule::isAcceptableName(const char* text)
{
    // Rejects null, empty, any '/' and any "..", so the name cannot point outside the given
    // folder; for example "../x" and "a/b" both fail.
    return text != nullptr && text[0] != '\0' && std::strchr(text, '/') == nullptr &&
           std::strstr(text, "..") == nullptr;
}

bool ExternalModule::open()
{
    getter = nullptr;
    if (!isAcceptableName(name.c_str())) {
        return false;
    }

    String path(folder);
    // For example, folder "/ext" and name "Foo" give "/ext/Foo.vkb/Contents/MacOS/Foo".
    path.append('/').append(name.c_str()).append(".vkb").append("/Contents/MacOS/").append(name.c_str());

    // Never closed: the module outlives every loader, and its code may still be referenced.
    void* library = ::dlopen(path.c_str(), RTLD_LAZY);
    if (library == nullptr) {
        return false;
    }
    void* symbol = ::dlsym(library, ExtInitializeSymbol);
    if (symbol == nullptr) {
        return false;
    }
    const auto initialize = reinterpret_cast<ExtInitializeFunction>(symbol);
    // The bundle receives the host's getter and answers with its own; null means the bundle
    // refused.
    getter = initialize(&hostFunctionGetter);
    if (getter == nullptr) {
        return false;
    }

    ExtFunction version = getter("getInterfaceVersion");
    // With no version entry the call is skipped, major stays 0 and fails the check against major
    // version 1.
    getInterfaceVersion = version != nullptr ? version : dummyExtFunction;
    int major = 0;
    int minor = 0;
    if (!isDummy(getInterfaceVersion)) {
        reinterpret_cast<ExtEntry::GetInterfaceVersion>(getInterfaceVersion)(&major, &minor);
    }
    // Only the major number has to match; minor is read but not checked. Clearing getter makes
    // every entry resolve to the dummy.
    if (major != ExternalInterfaceMajorVersion) {
        getter = nullptr;
        return false;
    }
    return true;
}

void ExternalModule::getExtFunctions()
{
    for (int i = 0; i < NumEntries; ++i) {
        entries[i] = getExtFunction(entryNames[i]);
    }
}

ExtFunction ExternalModule::getExtFunction(const char* entryName_) const
{
    if (getter == nullptr) {
        return dummyExtFunction;
    }
    ExtFunction f = getter(entryName_);
    return f != nullptr ? f : dummyExtFunction;
}

void* ExternalModule::createExternal()
{
    void* created = nullptr;
    const ExtFunction f = entries[CreateExternal];
    if (isDummy(f)) {
        // The dummy does nothing, and the instance stays null.
        dummyExtFunction();
    } else {
        reinterpret_cast<ExtEntry::CreateExternal>(f)(&created);
    }
    return created;
}

// ---- ExternalLoader

ExternalLoader::ExternalLoader(const char*, const char* name, const char* folder)
{
    // The first loader for a name creates the module; later loaders with that name reuse it, and
    // their folder argument is ignored.
    const String key(name);
    ModuleTable& table = moduleTable();
    auto found = table.find(key);
    if (found == table.end()) {
        found = table.emplace(key, std::make_shared<ExternalModule>(name, folder)).first;
    }
    module = found->second;
    // Each loader gets its own instance, which is null when the bundle has no createExternal.
    instance = module->createExternal();
}

ExternalLoader::~ExternalLoader() = default;

// A missing entry point is the dummy: it is called as itself, never through another
// signature, and the operation answers `fallback`.
template <typename Function>
Function ExternalLoader::entry(ExternalModule::Entry e) const
{
    // A null result tells each caller to use its fallback.
    const ExtFunction f = module->entry(e);
    if (isDummy(f)) {
        dummyExtFunction();
        return nullptr;
    }
    return reinterpret_cast<Function>(f);
}

Index ExternalLoader::getNumParameters() const
{
    const auto f = entry<ExtEntry::GetCount>(ExternalModule::GetNumParameters);
    // Fallbacks: a count is 0, a text is "", a value is 0.0, and a conversion returns its input
    // unchanged.
    return f ? f(instance) : 0;
}

const char* ExternalLoader::getParameterName(ParameterIndex index) const
{
    const auto f = entry<ExtEntry::GetParameterText>(ExternalModule::GetParameterName);
    return f ? f(instance, index) : "";
}

const char* ExternalLoader::getParameterId(ParameterIndex index) const
{
    const auto f = entry<ExtEntry::GetParameterText>(ExternalModule::GetParameterId);
    return f ? f(instance, index) : "";
}

void ExternalLoader::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    if (const auto f = entry<ExtEntry::GetParameterInfo>(ExternalModule::GetParameterInfo)) {
        f(instance, index, info);
    }
}

ParameterValue ExternalLoader::getParameterValue(ParameterIndex index)
{
    const auto f = entry<ExtEntry::GetParameterValue>(ExternalModule::GetParameterValue);
    return f ? f(instance, index) : 0.0;
}

void ExternalLoader::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    if (const auto f = entry<ExtEntry::SetParameterValue>(ExternalModule::SetParameterValue)) {
        f(instance, index, value, time);
    }
}

ParameterValue ExternalLoader::convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    const auto f = entry<ExtEntry::ConvertParameterValue>(ExternalModule::ConvertToNormalizedParameterValue);
    // For example, without this entry the value 0.5 comes back as 0.5.
    return f ? f(instance, index, value) : value;
}

ParameterValue ExternalLoader::convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const
{
    const auto f = entry<ExtEntry::ConvertParameterValue>(ExternalModule::ConvertFromNormalizedParameterValue);
    return f ? f(instance, index, value) : value;
}

ParameterValue ExternalLoader::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    const auto f = entry<ExtEntry::ConvertParameterValue>(ExternalModule::ConstrainParameterValue);
    return f ? f(instance, index, value) : value;
}

void ExternalLoader::initialize()
{
    if (const auto f = entry<ExtEntry::Initialize>(ExternalModule::Initialize)) {
        // Per the ABI, the bundle passes this handle as the first argument of host functions,
        // where fromHandle maps it back to this loader.
        f(instance, asHandle());
    }
}

Index ExternalLoader::getNumMidiInputPorts() const
{
    const auto f = entry<ExtEntry::GetCount>(ExternalModule::GetNumMidiInputPorts);
    return f ? f(instance) : 0;
}

Index ExternalLoader::getNumMidiOutputPorts() const
{
    const auto f = entry<ExtEntry::GetCount>(ExternalModule::GetNumMidiOutputPorts);
    return f ? f(instance) : 0;
}

Index ExternalLoader::getNumInputChannels() const
{
    const auto f = entry<ExtEntry::GetCount>(ExternalModule::GetNumInputChannels);
    return f ? f(instance) : 0;
}

Index ExternalLoader::getNumOutputChannels() const
{
    const auto f = entry<ExtEntry::GetCount>(ExternalModule::GetNumOutputChannels);
    return f ? f(instance) : 0;
}

void ExternalLoader::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    if (const auto f = entry<ExtEntry::PrepareToProcess>(ExternalModule::PrepareToProcess)) {
        f(instance, sampleRate, maxBlockSize, force);
    }
}

void ExternalLoader::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                             Index numOutputs, Index frames)
{
    if (const auto f = entry<ExtEntry::Process>(ExternalModule::Process)) {
        f(instance, inputs, numInputs, outputs, numOutputs, frames);
    }
}

void ExternalLoader::processMidiEvent(MillisecondTime time, int port, const u8* data, Index length)
{
    if (const auto f = entry<ExtEntry::ProcessMidiEvent>(ExternalModule::ProcessMidiEvent)) {
        f(instance, time, port, data, length);
    }
}

void ExternalLoader::processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value)
{
    if (const auto f = entry<ExtEntry::ProcessClockEvent>(ExternalModule::ProcessClockEvent)) {
        f(instance, time, index, hasValue, value);
    }
}

// ---- Host functions

ExtFunction hostFunctionGetter(const char* name)
{
    // A null name resolves to nothing.
    if (name == nullptr) {
        return nullptr;
    }
    struct Named {
        const char* name;
        ExtFunction function;
    };
    // Built once, on the first call; the search is a linear strcmp scan, and an unknown name
    // returns null.
    static const Named table[] = {
        {"getInterfaceVersion", untyped<HostFn::GetInterfaceVersion>(&getInterfaceVersion)},
        {"scheduleClockEvent", untyped<HostFn::ScheduleClockEvent>(&scheduleClockEvent)},
        {"scheduleClockEventWithValue", untyped<HostFn::ScheduleClockEventWithValue>(&scheduleClockEventWithValue)},
        {"flushClockEvents", untyped<HostFn::FlushClockEvents>(&flushClockEvents)},
        {"flushClockEventsWithValue", untyped<HostFn::FlushClockEventsWithValue>(&flushClockEventsWithValue)},
        {"sendMidiEvent", untyped<HostFn::SendMidiEvent>(&sendMidiEvent)},
        {"sendMidiEventList", untyped<HostFn::SendMidiEventList>(&sendMidiEventList)},
        {"getCurrentTime", untyped<HostFn::GetCurrentTime>(&getCurrentTime)},
        {"sendOutlet", untyped<HostFn::SendOutlet>(&sendOutlet)},
        {"log", untyped<HostFn::Log>(&consolelog)},
    };
    for (const Named& entry : table) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

void getInterfaceVersion(int* major, int* minor)
{
    // Either out-parameter may be null; it is then skipped.
    if (major != nullptr) {
        *major = ExternalInterfaceMajorVersion;
    }
    if (minor != nullptr) {
        *minor = ExternalInterfaceMinorVersion;
    }
}

void scheduleClockEvent(void* handle, ClockId clockId, MillisecondTime time)
{
    if (EngineInterface* engine = engineOf(handle)) {
        // The clock is scheduled for the loader's event target, so it fires back through
        // processClockEvent.
        engine->scheduleClockEvent(ExternalLoader::fromHandle(handle)->getEventTarget(), clockId, time);
    }
}

void scheduleClockEventWithValue(void* handle, ClockId clockId, MillisecondTime time, double value)
{
    if (EngineInterface* engine = engineOf(handle)) {
        engine->scheduleClockEventWithValue(ExternalLoader::fromHandle(handle)->getEventTarget(), clockId, time,
                                            value);
    }
}

void flushClockEvents(void* handle, ClockId clockId, bool execute)
{
    if (EngineInterface* engine = engineOf(handle)) {
        engine->flushClockEvents(ExternalLoader::fromHandle(handle)->getEventTarget(), clockId, execute);
    }
}

void flushClockEventsWithValue(void* handle, ClockId clockId, double value, bool execute)
{
    if (EngineInterface* engine = engineOf(handle)) {
        engine->flushClockEventsWithValue(ExternalLoader::fromHandle(handle)->getEventTarget(), clockId, value,
                                          execute);
    }
}

void sendMidiEvent(void* handle, int port, int b1, int b2, int b3, MillisecondTime time)
{
    if (EngineInterface* engine = engineOf(handle)) {
        // MIDI output goes to the engine and names no target.
        engine->sendMidiEvent(port, b1, b2, b3, time);
    }
}

void sendMidiEventList(void* handle, int port, const listbase<double, 0>& bytes, MillisecondTime time)
{
    if (EngineInterface* engine = engineOf(handle)) {
        engine->sendMidiEventList(port, bytes, time);
    }
}

MillisecondTime getCurrentTime(void* handle)
{
    EngineInterface* engine = engineOf(handle);
    // Without an engine the time reads 0.0.
    return engine != nullptr ? engine->getCurrentTime() : 0.0;
}

// The second pointer is ignored; the loader itself is passed to the engine as the sending link.
void sendOutlet(void* handle, void*, Index outletIndex, double value, std::int64_t sampleOffset)
{
    if (EngineInterface* engine = engineOf(handle)) {
        engine->sendOutlet(ExternalLoader::fromHandle(handle), outletIndex, value, sampleOffset);
    }
}

} // namespace VESK

// The loader is allocated with new and handed to the caller; the first argument is passed through
// and not read.
VESK::ExternalLoader* ExternalLoaderFactory(const char* unused, const char* name, const char* folder)
{
    return new VESK::ExternalLoader(unused, name, folder);
}
