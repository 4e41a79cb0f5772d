#pragma once

#include "VESK_ValueHolder.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace VESK {

// A tree of named values. Adding never overwrites an existing key; reading an
// owning value (external object, signal block) moves it out to the reader.
class PatcherStateInterface {
public:
    virtual ~PatcherStateInterface() = default;

    virtual PatcherStateInterface& getSubState(const char* key) = 0;
    virtual PatcherStateInterface& getSubStateAt(const char* key, std::uint64_t index) = 0;
    virtual const PatcherStateInterface& getSubState(const char* key) const = 0;
    virtual const PatcherStateInterface& getSubStateAt(const char* key, std::uint64_t index) const = 0;
    virtual bool isEmpty() const = 0;

    virtual void add(const char* key, float value) = 0;
    virtual void add(const char* key, double value) = 0;
    virtual void add(const char* key, long value) = 0;
    virtual void add(const char* key, std::uint32_t value) = 0;
    virtual void add(const char* key, std::uint64_t value) = 0;
    virtual void add(const char* key, bool value) = 0;
    virtual void add(const char* key, HolderPtr<ExternalBase>& value) = 0;
    virtual void add(const char* key, PatcherEventTarget* value) = 0;
    virtual void add(const char* key, const listbase<double, 0>& value) = 0;
    virtual void add(const char* key, DataRef& value) = 0;
    virtual void add(const char* key, MultiDataRef& value) = 0;
    virtual void add(const char* key, double* value) = 0;
    virtual void add(const char* key, const char* value) = 0;
    virtual void add(const char* key, SerializedBuffer& value) = 0;

    virtual float getFloat(const char* key) = 0;
    virtual double getDouble(const char* key) = 0;
    virtual long getInt(const char* key) = 0;
    virtual std::uint32_t getUInt32(const char* key) = 0;
    virtual std::uint64_t getUInt64(const char* key) = 0;
    virtual bool getBool(const char* key) = 0;
    virtual HolderPtr<ExternalBase> getExternalPtr(const char* key) = 0;
    virtual PatcherEventTarget* getEventTarget(const char* key) = 0;
    virtual listbase<double, 0> getList(const char* key) = 0;
    virtual DataRef& getDataRef(const char* key) = 0;
    virtual MultiDataRef& getMultiDataRef(const char* key) = 0;
    virtual double* getSignal(const char* key) = 0;
    virtual const char* getString(const char* key) = 0;
    virtual SerializedBuffer& getBuffer(const char* key) = 0;

    virtual bool containsValue(const char* key) const = 0;
};

// Orders state keys by their text, byte by byte (equal exactly when the texts are equal).
// Transparent: a lookup by the caller's text makes no key of its own, so reading a state
// whose keys are all there allocates nothing (a preset applied on the audio thread).
struct StateKeyLess {
    using is_transparent = void;
    bool operator()(const String& a, const String& b) const { return std::strcmp(a.c_str(), b.c_str()) < 0; }
    // A null text is the empty key, as String makes it.
    bool operator()(const String& a, const char* b) const { return std::strcmp(a.c_str(), b ? b : "") < 0; }
    bool operator()(const char* a, const String& b) const { return std::strcmp(a ? a : "", b.c_str()) < 0; }
};

class PatcherState : public PatcherStateInterface {
public:
    // Keys come from saved states and preset lists, so from outside: an ordered tree keeps
    // every lookup logarithmic whatever they are, where a table hashed with the 65599 string
    // hash degrades to a list for keys made to share one hash.
    using Map = std::map<String, ValueHolder, StateKeyLess>;

    PatcherState() = default;
    PatcherState(const PatcherState&) = delete;
    PatcherState& operator=(const PatcherState&) = delete;
    ~PatcherState() override;

    // Creating lookups: a missing key, or a value of another kind, becomes a sub-state.
    PatcherState& getSubState(const char* key) override;
    PatcherState& getSubStateAt(const char* key, std::uint64_t index) override;
    // Non-creating lookups: std::out_of_range for a missing key or slot,
    // std::bad_variant_access for a value that is not a sub-state (array).
    const PatcherState& getSubState(const char* key) const override;
    const PatcherState& getSubStateAt(const char* key, std::uint64_t index) const override;
    bool isEmpty() const override;

    void add(const char* key, float value) override;
    void add(const char* key, double value) override;
    void add(const char* key, long value) override;
    void add(const char* key, std::uint32_t value) override;
    void add(const char* key, std::uint64_t value) override;
    void add(const char* key, bool value) override;
    void add(const char* key, HolderPtr<ExternalBase>& value) override;
    void add(const char* key, PatcherEventTarget* value) override;
    void add(const char* key, const listbase<double, 0>& value) override;
    void add(const char* key, DataRef& value) override;
    void add(const char* key, MultiDataRef& value) override;
    void add(const char* key, double* value) override;
    void add(const char* key, const char* value) override;
    void add(const char* key, SerializedBuffer& value) override;

    // Each getter inserts an empty entry for a missing key, then reads it with
    // the exact typed read (std::bad_variant_access on a missing key or wrong kind).
    float getFloat(const char* key) override;
    double getDouble(const char* key) override;
    long getInt(const char* key) override;
    std::uint32_t getUInt32(const char* key) override;
    std::uint64_t getUInt64(const char* key) override;
    bool getBool(const char* key) override;
    HolderPtr<ExternalBase> getExternalPtr(const char* key) override;
    PatcherEventTarget* getEventTarget(const char* key) override;
    listbase<double, 0> getList(const char* key) override;
    DataRef& getDataRef(const char* key) override;
    MultiDataRef& getMultiDataRef(const char* key) override;
    double* getSignal(const char* key) override;
    const char* getString(const char* key) override;
    SerializedBuffer& getBuffer(const char* key) override;

    bool containsValue(const char* key) const override;

    virtual bool isDummy() const { return false; }

    // Entries in key order, for writers and copies.
    const Map& entries() const { return _map; }

private:
    ValueHolder& lookupOrInsert(const char* key);
    template <typename V>
    void addEntry(const char* key, V&& value);

    Map _map;
};

// Readies a preset for a patcher whose own state is `own`: false when the patcher could not
// read it whole, that is when an entry the two share is of another kind in the preset (a
// sub-state, an array or a value of another type), or when a sub-state below the top that
// the preset gives, not empty, lacks a value of the patcher's own there (a parameter's
// sub-state without its value). Otherwise each sub-state of its own that the preset lacks is
// added empty, as the patcher's lookups would add it: reading the preset then finds every
// key it asks for. Arrays are compared by kind only.
bool fitPresetTo(PatcherState& preset, const PatcherState& own);

// What a synchronous preset read yields while patchers are being swapped.
class DummyPreset : public PatcherState {
public:
    bool isDummy() const override { return true; }
};

// A tree that stores nothing; reads give zeros and empty values.
class PatcherStateDummy : public PatcherStateInterface {
public:
    PatcherStateDummy& getSubState(const char*) override { return *this; }
    PatcherStateDummy& getSubStateAt(const char*, std::uint64_t) override { return *this; }
    const PatcherStateDummy& getSubState(const char*) const override { return *this; }
    const PatcherStateDummy& getSubStateAt(const char*, std::uint64_t) const override { return *this; }
    bool isEmpty() const override { return true; }

    void add(const char*, float) override {}
    void add(const char*, double) override {}
    void add(const char*, long) override {}
    void add(const char*, std::uint32_t) override {}
    void add(const char*, std::uint64_t) override {}
    void add(const char*, bool) override {}
    void add(const char*, HolderPtr<ExternalBase>&) override {}
    void add(const char*, PatcherEventTarget*) override {}
    void add(const char*, const listbase<double, 0>&) override {}
    void add(const char*, DataRef&) override {}
    void add(const char*, MultiDataRef&) override {}
    void add(const char*, double*) override {}
    void add(const char*, const char*) override {}
    void add(const char*, SerializedBuffer&) override {}

    float getFloat(const char*) override { return 0.0f; }
    double getDouble(const char*) override { return 0.0; }
    long getInt(const char*) override { return 0; }
    std::uint32_t getUInt32(const char*) override { return 0; }
    std::uint64_t getUInt64(const char*) override { return 0; }
    bool getBool(const char*) override { return false; }
    HolderPtr<ExternalBase> getExternalPtr(const char*) override { return HolderPtr<ExternalBase>(); }
    PatcherEventTarget* getEventTarget(const char*) override { return nullptr; }
    listbase<double, 0> getList(const char*) override { return _list; }
    DataRef& getDataRef(const char*) override { return _dataRef; }
    MultiDataRef& getMultiDataRef(const char*) override { return _multiDataRef; }
    double* getSignal(const char*) override { return nullptr; }
    const char* getString(const char*) override { return ""; }
    SerializedBuffer& getBuffer(const char*) override { return _buffer; }

    bool containsValue(const char*) const override { return false; }

private:
    listbase<double, 0> _list;
    DataRef _dataRef;
    MultiDataRef _multiDataRef;
    SerializedBuffer _buffer;
};

} // namespace VESK
