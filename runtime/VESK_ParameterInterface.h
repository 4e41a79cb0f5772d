/*
 * Declares the abstract bases a patcher is driven through: indexed access to parameter names, ids,
 * info and values, with conversions between real and normalized values; then initialization with
 * MIDI port and channel counts; then block processing. The normalized accessors are built from the
 * real-value accessors and the conversions, so an implementation need only supply those. Each base
 * has a protected non-virtual destructor.
 */
#pragma once
// Parameter access by index, and the processing bases built on it.
// No virtual destructors: nothing is ever deleted through these bases.
#include "VESK_ParameterInfo.h"
#include "VESK_Types.h"

namespace VESK {

class ParameterInterface {
public:
    virtual Index getNumParameters() const = 0;
    virtual const char* getParameterName(ParameterIndex index) const = 0;
    virtual const char* getParameterId(ParameterIndex index) const = 0;
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) const = 0;
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;
    virtual void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    // Reads the real value, then converts it, so an override of getParameterValue changes this
    // result too.
    virtual ParameterValue getParameterNormalized(ParameterIndex index)
    {
        return convertToNormalizedParameterValue(index, getParameterValue(index));
    }
    // Converts before setting, so setParameterValue only ever receives real values from this path.
    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue value, MillisecondTime time)
    {
        setParameterValue(index, convertFromNormalizedParameterValue(index, value), time);
    }
    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;
    virtual ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const = 0;

protected:
    // Protected, so deleting through a ParameterInterface pointer does not compile.
    ~ParameterInterface() = default;
};

class BaseInterface : public ParameterInterface {
public:
    // Optional: the default does nothing.
    virtual void initialize() {}
    virtual Index getNumMidiInputPorts() const = 0;
    virtual Index getNumMidiOutputPorts() const = 0;
    virtual Index getNumInputChannels() const = 0;
    virtual Index getNumOutputChannels() const = 0;

protected:
    ~BaseInterface() = default;
};

class ProcessInterface : public BaseInterface {
public:
    virtual void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) = 0;
    virtual void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames) = 0;

protected:
    ~ProcessInterface() = default;
};

} // namespace VESK
