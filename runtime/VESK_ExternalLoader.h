#pragma once
// Externals loaded from code bundles at run time, presented as ordinary processing objects.
//
// A bundle for the external `name` in `folder` is the shared library
//   <folder>/<name>.vkb/Contents/MacOS/<name>
// exporting "ext_initialize" (VESK_ExternalABI.h). Opening is quiet: a bundle that
// is missing, malformed or of another interface version gives an invalid module
// whose entry points all do nothing, and a loader around it is still usable.
#include "VESK_ExternalABI.h"
#include "VESK_ExternalBase.h"
#include "VESK_String.h"

#include <memory>

namespace VESK {

// Stands for every entry point a bundle does not provide.
void dummyExtFunction();

// One opened bundle, shared by every loader of its name for the rest of the process.
class ExternalModule {
public:
    // The entry points in the order they are looked up.
    enum Entry : int {
        CreateExternal,
        DeleteExternal,
        Initialize,
        GetNumMidiInputPorts,
        GetNumMidiOutputPorts,
        GetNumParameters,
        GetParameterName,
        GetParameterId,
        GetParameterInfo,
        GetParameterValue,
        SetParameterValue,
        ConvertToNormalizedParameterValue,
        ConvertFromNormalizedParameterValue,
        ConstrainParameterValue,
        PrepareToProcess,
        Process,
        GetNumInputChannels,
        GetNumOutputChannels,
        ProcessMidiEvent,
        ProcessClockEvent,
        NumEntries
    };
    static const char* entryName(Entry entry);

    // Opens the bundle and looks up its entry points.
    ExternalModule(const char* name, const char* folder);
    ExternalModule(const ExternalModule&) = delete;
    ExternalModule& operator=(const ExternalModule&) = delete;

    bool open();
    void getExtFunctions();
    // The bundle's entry point of that name, or dummyExtFunction.
    ExtFunction getExtFunction(const char* name) const;
    // The instance the bundle's "createExternal" writes; null when it writes none.
    void* createExternal();
    bool isValid() const { return valid; }

    ExtFunction entry(Entry e) const { return entries[e]; }
    ExtFunction interfaceVersionEntry() const { return getInterfaceVersion; }
    const String& getName() const { return name; }
    const String& getFolder() const { return folder; }

    // A name becomes a path component that is opened and run: it must stay inside the folder.
    static bool isAcceptableName(const char* name);

private:
    ExtFunction getInterfaceVersion = dummyExtFunction;
    ExtFunction entries[NumEntries];
    String name;
    String folder;
    ExtFunctionGetter getter = nullptr;
    bool valid = false;
};

class ExternalLoader : public ExternalBase {
public:
    // The first argument is not read. The module of `name` is opened by the first
    // loader of that name; later loaders share it, whatever folder they name.
    ExternalLoader(const char* unused, const char* name, const char* folder);
    ExternalLoader(const ExternalLoader&) = delete;
    ExternalLoader& operator=(const ExternalLoader&) = delete;

    // ParameterInterface; the normalised get and set keep the base defaults.
    Index getNumParameters() const override;
    const char* getParameterName(ParameterIndex index) const override;
    const char* getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // BaseInterface
    void initialize() override;
    Index getNumMidiInputPorts() const override;
    Index getNumMidiOutputPorts() const override;
    Index getNumInputChannels() const override;
    Index getNumOutputChannels() const override;

    // ProcessInterface
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                 Index numOutputs, Index frames) override;

    // Gives up its share of the module only; the instance is not deleted.
    ~ExternalLoader() override;

    // EventTarget
    void processMidiEvent(MillisecondTime time, int port, const u8* data, Index length) override;
    void processClockEvent(MillisecondTime time, ClockId index, bool hasValue, ParameterValue value) override;

    EventTarget* getEventTarget() { return this; }
    const ExternalModule& getModule() const { return *module; }
    void* getInstance() const { return instance; }

    // The handle host functions receive, and back.
    void* asHandle() { return this; }
    static ExternalLoader* fromHandle(void* handle) { return static_cast<ExternalLoader*>(handle); }

private:
    template <typename Function>
    Function entry(ExternalModule::Entry e) const;

    std::shared_ptr<ExternalModule> module;
    void* instance = nullptr;
};

// Host functions offered to bundles; any name not listed gives null.
ExtFunction hostFunctionGetter(const char* name);

// The shims behind those names. Those taking a handle do nothing (or answer 0)
// while the loader is not linked to an engine.
void getInterfaceVersion(int* major, int* minor);
void scheduleClockEvent(void* handle, ClockId clockId, MillisecondTime time);
void scheduleClockEventWithValue(void* handle, ClockId clockId, MillisecondTime time, double value);
void flushClockEvents(void* handle, ClockId clockId, bool execute);
void flushClockEventsWithValue(void* handle, ClockId clockId, double value, bool execute);
void sendMidiEvent(void* handle, int port, int b1, int b2, int b3, MillisecondTime time);
void sendMidiEventList(void* handle, int port, const listbase<double, 0>& bytes, MillisecondTime time);
MillisecondTime getCurrentTime(void* handle);
void sendOutlet(void* handle, void* unused, Index outletIndex, double value, std::int64_t sampleOffset);
// "log" is consolelog (VESK_Logger.h).

} // namespace VESK

// Exported under this plain name (and registered under it in the symbol registry):
// a new loader the caller owns and destroys through its virtual destructor.
extern "C" __attribute__((visibility("default"))) VESK::ExternalLoader* ExternalLoaderFactory(const char* unused,
                                                                                                const char* name,
                                                                                                const char* folder);
