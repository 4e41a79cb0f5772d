/*
 * Declares a patcher whose parameter, port, tag and data queries all answer empty, zero or null,
 * apart from two output channels and the rate and block size last given to prepareToProcess. Every
 * incoming event, message and preset call is accepted and discarded, so a host can drive it
 * through the whole patcher interface. Process writes silence to as many outputs as it receives,
 * whatever count it reports.
 */
#pragma once
// The patcher that stands in whenever no patch is installed: two silent outputs, nothing else.
#include "VESK_PatcherInterface.h"

namespace VESK {

class NullPatcher : public PatcherInterfaceImpl {
public:
    NullPatcher() = default;
    ~NullPatcher() override = default;

    // ParameterInterface
    Index getNumParameters() const override { return 0; }
    const char* getParameterName(ParameterIndex) const override { return ""; }
    const char* getParameterId(ParameterIndex) const override { return ""; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0.0; }
    // The value is discarded, so a later getParameterValue still gives 0.
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0.0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) const override
    {
        return 0.0;
    }
    // Any value passes unchanged, while both normalising conversions above give 0 whatever they
    // get.
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    // BaseInterface
    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    // Two is only the count reported to the host; process zeroes however many channels the caller
    // passes.
    Index getNumOutputChannels() const override { return 2; }

    // ProcessInterface
    void prepareToProcess(double sampleRate_, Index maxBlockSize_, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // PatcherInterface
    void dump() override {}
    void extractState(PatcherStateInterface&) override {}
    using PatcherInterface::initialize;
    void getPreset(PatcherStateInterface&) override {}
    void setPreset(MillisecondTime, PatcherStateInterface&) override {}
    Index getNumDataRefs() const override { return 0; }
    // With a data ref count of 0 there is no valid index, and every index gives null.
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    const char* resolveTag(MessageTag) const override { return ""; }
    // Both getters give 0 until prepareToProcess has stored a value.
    Index getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return 0.0; }
    void sendParameter(ParameterIndex, bool) override {}

    // PatcherEventTarget
    void processMidiEvent(MillisecondTime, int, const u8*, Index) override {}
    void processClockEvent(MillisecondTime, ClockId, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    // Outlet events from an engine link are dropped, at a given time or at once.
    void processOutletEvent(EngineLink*, Index, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, Index, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processNumMessage(MessageTag, MessageTag, MillisecondTime, double) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const listbase<double, 0>&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processTempoEvent(MillisecondTime, double) override {}
    void processTransportEvent(MillisecondTime, TransportState) override {}
    void processBeatTimeEvent(MillisecondTime, double) override {}
    void processTimeSignatureEvent(MillisecondTime, std::int64_t, std::int64_t) override {}
    void processBBUEvent(MillisecondTime, double, double, double) override {}
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

    // Public and written only by prepareToProcess; a sample rate of 0 means it has not been
    // prepared yet.
    double sampleRate = 0;
    Index maxBlockSize = 0;
};

} // namespace VESK
