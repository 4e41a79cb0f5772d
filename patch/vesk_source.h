/*
 * Connects the host engine to the filter patch: it answers parameter, preset, MIDI, clock and
 * message calls and turns each into writes of the plain graph-input fields that the signal
 * fragment reads while processing. Own parameters take indices 0 to 8, and the subpatchers'
 * parameters follow in member order, each block starting where the previous one ended. Every
 * parameter change passes through one setter that constrains the value, notifies the engine and
 * then writes the graph input. initialize() resets all fields, wires and numbers the subpatchers,
 * then calls startup(), which schedules clock events and parameter bangs. Their handlers later
 * deliver the load-time constants and push each stored parameter value into the graph.
 */
#pragma once
// The generated patch class: nine parameters, their message objects and start-up,
// four filter subpatchers and the signal graph.
//
// Two fragments are included inside the class body:
//   vesk_source_subpatchers.inc  the nested classes VESKSubpatcher_09 .. VESKSubpatcher_12;
//                                each also offers `void startup()` and
//                                `void setParameterOffset(ParameterIndex)`.
//   vesk_source_signal.inc       prepareToProcess, process, `void deallocateSignals()`,
//                                `void assign_signal_defaults()` (the graph's own state)
//                                and every signal object's members.
// What the fragments may use from this side:
//   patch clock    _currentTime, sampleOffsetIntoNextAudioBuffer, vs, maxvs, sr, invsr,
//                  updateTime(MillisecondTime)
//   subpatchers    p_01 (VESKSubpatcher_09, "instrument_tracking_filter"),
//                  p_02 (_10, "tracking_filters"), p_03 (_11, "HPF"), p_04 (_12, "LPF")
//   meter          snapshot_01_interval (ms); clock id 0x622A0C4F lands in "number_obj-1"
//   graph inputs   written by the parameters and message objects, read by the graph:
//                  dry_01_gain, submix_01_gain, range_01_value, voice_01_level (Sub-2),
//                  voice_02_level (Sub-1), lowpass_01_amount, highpass_01_amount,
//                  rect_tilde_01_pulsewidth, rect_tilde_02_pulsewidth,
//                  rangefactor_01_value (tracking cutoff), rangefactor_02_value (tracking
//                  high-pass), envelope_01_gain1, envelope_01_gain2, envelope_01_ceiling,
//                  highpass_01_basefreq, rect_tilde_01_freqfactor, rect_tilde_02_freqfactor,
//                  butterworth_01_freq (one-pole cutoff).
#include <cmath>
#include <cstdint>

#include "VESK_Interfaces.h"
#include "VESK_List.h"
#include "VESK_Logger.h"
#include "VESK_PatcherState.h"
#include "VESK_String.h"

namespace VESK {

// The creator the core object asks the patch for.
using PatcherFactoryFunction = PatcherInterface* (*)();

// The engine flavour the class is generated for.
struct EXTERNALENGINE {};

// Each call allocates a new patch object with new and hands the raw pointer to the caller.
PatcherInterface* createveskmatic();

namespace vesk_source_detail {

// The patch's tags are the runtime's 65599 hash of their text, computed at compile time.
constexpr MessageTag TAG(const char* text)
{
    // Unsigned arithmetic wraps modulo 2^32, so long texts are well defined; "a" gives 97, and
    // "ab" gives 97 * 65599 + 98 = 6363201.
    std::uint32_t h = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Each char goes through signed char and is sign-extended before wrapping to unsigned, so
        // a byte above 0x7F adds a value near 2^32 rather than 128 to 255.
        h = h * 65599u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
    }
    return h;
}

// Label i names the value i that a stepped parameter takes after rounding: Wave 0 is "Half" and 1
// is "Full", and InstrumentRange runs from 0 to 2.
inline const char* waveChoices[2] = {"Half", "Full"};
inline const char* instrumentRangeChoices[3] = {"Standard", "Low", "High"};

// One entry per own parameter, read by the name, info and conversion methods so they all share the
// same range and step count.
struct ParameterDescription {
    const char* name; // also the id
    double minimum;
    double maximum;
    double initialValue;
    // Zero means continuous. The conversions quantise only when steps is 2 or more.
    std::int32_t steps;
    // Null for continuous parameters, and getParameterInfo then leaves the caller's enumValues
    // untouched.
    const char** enumValues;
};

// In parameter index order.
inline const ParameterDescription parameters[9] = {
    {"Dry", 0, 1, 0.5, 0, nullptr},
    {"SubMix", 0, 1, 0.5, 0, nullptr},
    {"Range", 0, 1, 0.32, 0, nullptr},
    {"Sub-1", 0, 1, 0.5, 0, nullptr},
    {"Sub-2", 0, 1, 0, 0, nullptr},
    {"Wave", 0, 1, 0, 2, waveChoices},
    {"LowPassFilter", 0, 1, 0, 0, nullptr},
    {"HighPassFilter", 0, 1, 0.1, 0, nullptr},
    {"InstrumentRange", 0, 2, 0, 3, instrumentRangeChoices},
};

// Half away from zero; +0.0 so a rounded value is never negative zero.
inline double veskRound(double x)
{
    // A negative input is mirrored, so -2.5 rounds to -3 just as 2.5 rounds to 3.
    if (x < 0) {
        return -veskRound(-x) + 0.0;
    }
    const double c = std::ceil(x);
    // 2.5 gives ceil 3 with a gap of exactly 0.5, which is not above 0.5, so the result is 3; 2.4
    // has a gap of 0.6 and gives 2. For -0.0 the ceiling is -0.0, and adding 0.0 turns it into
    // +0.0.
    return (c - x > 0.5 ? c - 1 : c) + 0.0;
}

// Above the maximum: the maximum; otherwise the larger of the value and the minimum.
// fmax also turns NaN into the minimum, so a bad value never reaches the graph.
inline double clampToRange(double v, double minimum, double maximum)
{
    return v > maximum ? maximum : std::fmax(v, minimum);
}

} // namespace vesk_source_detail

// Explicitly instantiated for EXTERNALENGINE in vesk_source.cpp, where the factory creates it.
template <class ENGINE>
class veskmatic : public PatcherInterfaceImpl {
public:
    using number = double;
    using list = listbase<double, 0>;
    using indexlist = listbase<unsigned long long, 0>;

#include "vesk_source_subpatchers.inc"

    veskmatic() = default;

    // Releases what the signal fragment allocated for the graph.
    ~veskmatic() override { this->deallocateSignals(); }

    // Own parameters come first. Any index from 9 upward belongs to a subpatcher.
    static constexpr ParameterIndex NUM_OWN_PARAMETERS = 9;

    // Because TAG is constexpr, the tags can serve as case labels, and two texts that hash alike
    // would show up as a compile-time duplicate case.
    static constexpr MessageTag TAG(const char* text) { return vesk_source_detail::TAG(text); }

    // ---------------------------------------------------------------- parameter interface

    Index getNumParameters() const override
    {
        // The total depends on the subpatchers' own counts, so it is only final once they are
        // built.
        return NUM_OWN_PARAMETERS + p_01.getNumParameters() + p_02.getNumParameters() + p_03.getNumParameters()
               + p_04.getNumParameters();
    }

    const char* getParameterName(ParameterIndex index) const override
    {
        // Own parameters use their name as the id, so this and getParameterId give the same text
        // for indices 0 to 8.
        if (index < NUM_OWN_PARAMETERS) {
            return vesk_source_detail::parameters[index].name;
        }
        // The index is now counted from the start of the subpatcher block, and subpatcherOwning
        // narrows it further to the owner's local index.
        index -= NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(index)) {
            return owner->getParameterName(index);
        }
        // Returned for an index beyond all subpatchers.
        return "bogus";
    }

    const char* getParameterId(ParameterIndex index) const override
    {
        if (index < NUM_OWN_PARAMETERS) {
            return vesk_source_detail::parameters[index].name;
        }
        index -= NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(index)) {
            return owner->getParameterId(index);
        }
        return "bogus";
    }

    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        if (index < NUM_OWN_PARAMETERS) {
            const auto& d = vesk_source_detail::parameters[index];
            info->type = ParameterTypeNumber;
            info->ioType = IOTypeUndefined;
            info->minimum = d.minimum;
            info->maximum = d.maximum;
            info->initialValue = d.initialValue;
            // An exponent of 1 agrees with the straight-line mapping used by the conversion
            // methods below.
            info->exponent = 1;
            info->steps = d.steps;
            info->debug = false;
            info->extraFlag1 = true;
            info->extraFlag2 = true;
            info->extraFlag3 = true;
            info->visible = true;
            // Only Wave and InstrumentRange set enumValues here. For the other parameters the
            // field keeps whatever the caller put there.
            if (d.enumValues != nullptr) {
                info->enumValues = d.enumValues;
            }
            info->displayName = "";
            info->unit = "";
            info->signalIndex = -1;
            return;
        }
        // For an index past every subpatcher, info is left as it was.
        index -= NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(index)) {
            owner->getParameterInfo(index, info);
        }
    }

    ParameterValue getParameterValue(ParameterIndex index) override
    {
        // Index order and member numbering differ: index 0 (Dry) is param_06 and index 8 is
        // param_09. The same mapping appears in setParameterValue, getPreset and the per-setter
        // comments.
        switch (index) {
        case 0: return param_06_value;
        case 1: return param_01_value;
        case 2: return param_07_value;
        case 3: return param_04_value;
        case 4: return param_02_value;
        case 5: return param_03_value;
        case 6: return param_05_value;
        case 7: return param_08_value;
        case 8: return param_09_value;
        default: break;
        }
        // Reached only when index is not 0 to 8. The index is turned into a local index inside the
        // owning subpatcher.
        index -= NUM_OWN_PARAMETERS;
        if (PatcherInterface* owner = subpatcherOwning(index)) {
            return owner->getParameterValue(index);
        }
        // Zero for an index past every subpatcher.
        return 0;
    }

    void setParameterValue(ParameterIndex index, ParameterValue v, MillisecondTime time) override
    {
        // Moves the clock first, so a setter's engine notices and any messages it sends carry this
        // time.
        this->updateTime(time);
        switch (index) {
        case 0: this->param_06_value_set(v); return;
        case 1: this->param_01_value_set(v); return;
        case 2: this->param_07_value_set(v); return;
        case 3: this->param_04_value_set(v); return;
        case 4: this->param_02_value_set(v); return;
        case 5: this->param_03_value_set(v); return;
        case 6: this->param_05_value_set(v); return;
        case 7: this->param_08_value_set(v); return;
        case 8: this->param_09_value_set(v); return;
        default: break;
        }
        // For a subpatcher the original time is passed on, so the subpatcher can position the
        // change itself.
        index -= NUM_OWN_PARAMETERS;
        if (PatcherInterface* owner = subpatcherOwning(index)) {
            owner->setParameterValue(index, v, time);
        }
    }

    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        if (index < NUM_OWN_PARAMETERS) {
            const auto& d = vesk_source_detail::parameters[index];
            value = vesk_source_detail::clampToRange(value, d.minimum, d.maximum);
            // The division is safe from zero here because every own range is wider than zero (1 or
            // 2). Example: InstrumentRange 1.4 gives (1.4 - 0) / 2 = 0.7.
            number normalized = (value - d.minimum) / (d.maximum - d.minimum);
            if (d.steps >= 2) {
                // Snaps to one of the step positions. For the 0.7 above, round(0.7 * 2) = 1, then
                // 1 / 2 = 0.5, which is the middle choice.
                normalized = vesk_source_detail::veskRound(normalized * (d.steps - 1)) / (d.steps - 1);
            }
            return normalized;
        }
        // Uses a copy, so index stays unchanged.
        ParameterIndex sub = index - NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(sub)) {
            return owner->convertToNormalizedParameterValue(sub, value);
        }
        return value;
    }

    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        // Clamped before the own-or-subpatcher branch, so a subpatcher always receives a value
        // between 0 and 1. NaN becomes 0.
        value = vesk_source_detail::clampToRange(value, 0, 1);
        if (index < NUM_OWN_PARAMETERS) {
            const auto& d = vesk_source_detail::parameters[index];
            if (d.steps >= 2) {
                value = vesk_source_detail::veskRound(value * (d.steps - 1)) / (d.steps - 1);
            }
            // Example: InstrumentRange normalised 0.8 gives round(1.6) = 2, then 2 / 2 = 1, and 0
            // + 1 * 2 = 2, the "High" choice.
            return d.minimum + value * (d.maximum - d.minimum);
        }
        ParameterIndex sub = index - NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(sub)) {
            return owner->convertFromNormalizedParameterValue(sub, value);
        }
        return value;
    }

    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        if (index < NUM_OWN_PARAMETERS) {
            const auto& d = vesk_source_detail::parameters[index];
            value = vesk_source_detail::clampToRange(value, d.minimum, d.maximum);
            if (d.steps >= 2) {
                // Stepped own parameters have unit steps, so rounding the plain value is enough:
                // Wave 0.6 becomes 1 and InstrumentRange 1.5 becomes 2.
                value = vesk_source_detail::veskRound(value);
            }
            return value;
        }
        ParameterIndex sub = index - NUM_OWN_PARAMETERS;
        if (const PatcherInterface* owner = subpatcherOwning(sub)) {
            return owner->constrainParameterValue(sub, value);
        }
        return value;
    }

    void sendParameter(ParameterIndex index, bool ignoreValue) override
    {
        if (EngineInterface* e = this->getEngine()) {
            // With ignoreValue the engine gets 0 and the flag in place of the real value.
            e->notifyParameterValueChanged(index, ignoreValue ? 0 : this->getParameterValue(index), ignoreValue);
        }
    }

    // ---------------------------------------------------------------- base interface

    void initialize() override
    {
        // Must run first. It resets the clock, the parameters and the graph inputs, and the later
        // steps build on those values.
        this->assign_defaults();
        // Passed by reference and advanced by each subpatcher's count, so the parameter blocks
        // line up with subpatcherOwning's member-order search.
        ParameterIndex offset = NUM_OWN_PARAMETERS;
        initializeSubpatcher(p_01, offset);
        initializeSubpatcher(p_02, offset);
        initializeSubpatcher(p_03, offset);
        initializeSubpatcher(p_04, offset);
        // Both number boxes announce themselves with a "setup" message before any value is shown.
        this->numberobj_01_init();
        this->zerox_tilde_01_prevNegative = false;
        this->numberobj_02_init();
        // Last, so the subpatchers are wired and numbered before any start-up event is scheduled.
        this->startup();
    }

    using PatcherInterface::initialize;

    Index getNumMidiInputPorts() const override { return 1; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }

    // ---------------------------------------------------------------- patcher interface

    void dump() override {}
    void extractState(PatcherStateInterface&) override {}

    void getPreset(PatcherStateInterface& preset) override
    {
        this->updateTime(this->engineTime());
        // Written but never checked by setPreset.
        preset.add("__presetid", "vesk");
        preset.getSubState("SubMix").add("value", this->param_01_value);
        preset.getSubState("Sub-2").add("value", this->param_02_value);
        preset.getSubState("Wave").add("value", this->param_03_value);
        preset.getSubState("Sub-1").add("value", this->param_04_value);
        preset.getSubState("LowPassFilter").add("value", this->param_05_value);
        preset.getSubState("Dry").add("value", this->param_06_value);
        preset.getSubState("Range").add("value", this->param_07_value);
        preset.getSubState("HighPassFilter").add("value", this->param_08_value);
        preset.getSubState("InstrumentRange").add("value", this->param_09_value);
        // The subpatcher states sit under "__sps", keyed by the same names that setPreset reads.
        p_01.getPreset(preset.getSubState("__sps").getSubState("instrument_tracking_filter"));
        p_02.getPreset(preset.getSubState("__sps").getSubState("tracking_filters"));
        p_03.getPreset(preset.getSubState("__sps").getSubState("HPF"));
        p_04.getPreset(preset.getSubState("__sps").getSubState("LPF"));
    }

    // "__presetid" is never read; an empty or absent sub-state leaves its parameter as it is.
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override
    {
        this->updateTime(time);
        // Subpatchers are restored before the own parameters.
        p_01.setPreset(time, preset.getSubState("__sps").getSubState("instrument_tracking_filter"));
        p_02.setPreset(time, preset.getSubState("__sps").getSubState("tracking_filters"));
        p_03.setPreset(time, preset.getSubState("__sps").getSubState("HPF"));
        p_04.setPreset(time, preset.getSubState("__sps").getSubState("LPF"));
        // Each own value goes through its full setter, so it is constrained, reported to the
        // engine and pushed into the graph just like a host change.
        presetValue(preset, "SubMix", &veskmatic::param_01_value_set);
        presetValue(preset, "Sub-2", &veskmatic::param_02_value_set);
        presetValue(preset, "Wave", &veskmatic::param_03_value_set);
        presetValue(preset, "Sub-1", &veskmatic::param_04_value_set);
        presetValue(preset, "LowPassFilter", &veskmatic::param_05_value_set);
        presetValue(preset, "Dry", &veskmatic::param_06_value_set);
        presetValue(preset, "Range", &veskmatic::param_07_value_set);
        presetValue(preset, "HighPassFilter", &veskmatic::param_08_value_set);
        presetValue(preset, "InstrumentRange", &veskmatic::param_09_value_set);
    }

    Index getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }

    const char* resolveTag(MessageTag tag) const override
    {
        switch (tag) {
        case TAG("valin"): return "valin";
        case TAG("format"): return "format";
        case TAG("valout"): return "valout";
        case TAG("setup"): return "setup";
        case TAG("startupbang"): return "startupbang";
        case TAG("number_obj-1"): return "number_obj-1";
        case TAG("number_obj-60"): return "number_obj-60";
        case TAG("loadmess_obj-25"): return "loadmess_obj-25";
        case TAG("loadmess_obj-42"): return "loadmess_obj-42";
        case TAG("loadmess_obj-83"): return "loadmess_obj-83";
        case TAG("loadmess_obj-13"): return "loadmess_obj-13";
        case TAG("loadmess_obj-4"): return "loadmess_obj-4";
        case TAG("loadmess_obj-10"): return "loadmess_obj-10";
        default: break;
        }
        // The own tags are tried first, then each subpatcher in member order, and the first
        // non-null text wins.
        if (const char* text = p_01.resolveTag(tag)) {
            return text;
        }
        if (const char* text = p_02.resolveTag(tag)) {
            return text;
        }
        if (const char* text = p_03.resolveTag(tag)) {
            return text;
        }
        if (const char* text = p_04.resolveTag(tag)) {
            return text;
        }
        // An unknown tag gets an empty string, not null.
        return "";
    }

    Index getMaxBlockSize() const override { return this->maxvs; }
    double getSampleRate() const override { return this->sr; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return this->_currentTime; }

    // ---------------------------------------------------------------- events

    void processMidiEvent(MillisecondTime time, int port, const u8* data, Index length) override
    {
        this->updateTime(time);
        if (data == nullptr) {
            return;
        }
        // The high nibble is the message type.
        const int status = data[0] & 0xF0;
        // MIDI channels are numbered 1 to 16 here, which is what ctlin_matches compares against.
        const int channel = (data[0] & 0x0F) + 1;
        // All four handlers see every message. With their default settings (controller 0, any
        // channel), one control change 0 sets SubMix, Sub-2, Sub-1 and Range together.
        this->ctlin_01_midihandler(status, channel, port, data, length);
        this->ctlin_02_midihandler(status, channel, port, data, length);
        this->ctlin_03_midihandler(status, channel, port, data, length);
        this->ctlin_04_midihandler(status, channel, port, data, length);
    }

    void processClockEvent(MillisecondTime time, ClockId index, bool, ParameterValue value) override
    {
        this->updateTime(time);
        switch (index) {
        // Each clock id matches one of the six load-time objects scheduled in startup(). Cases 4
        // and 6 have no bang method and write the graph input directly.
        case -834257525: this->loadmess_17_message_bang(); break;
        case 0x01BE208A: this->loadmess_18_message_bang(); break;
        case 0x35360389: this->loadmess_19_message_bang(); break;
        case -1697752436: this->rect_tilde_02_freqfactor = this->loadmess_20_message[0]; break;
        case 0x33DE948E: this->loadmess_21_message_bang(); break;
        case 0x6756778D: this->butterworth_01_freq = this->loadmess_22_message[0]; break;
        // The only case that uses the event's value; it is shown on "number_obj-1".
        case 0x622A0C4F: this->numberobj_01_value_set(value); break;
        default: break;
        }
    }

    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        this->setParameterValueNormalized(index, value, time);
    }

    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        this->setParameterValue(index, value, time);
    }

    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override
    {
        // Runs the stored value back through its setter, so its side effects (graph input, engine
        // notice) fire again. startup() relies on this, through scheduleParameterBang, to fill the
        // graph inputs.
        this->setParameterValue(index, this->getParameterValue(index), time);
    }

    void processOutletEvent(EngineLink* sender, Index outletIndex, ParameterValue value, MillisecondTime time) override
    {
        this->updateTime(time);
        // processOutletAtCurrentTime has an empty body, so an outlet event only advances the
        // clock.
        this->processOutletAtCurrentTime(sender, outletIndex, value);
    }

    void processOutletAtCurrentTime(EngineLink*, Index, ParameterValue) override {}

    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override
    {
        // No own data references exist, so the update only goes to the subpatchers.
        p_01.processDataViewUpdate(index, time);
        p_02.processDataViewUpdate(index, time);
        p_03.processDataViewUpdate(index, time);
        p_04.processDataViewUpdate(index, time);
    }

    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, double payload) override
    {
        this->updateTime(time);
        switch (tag) {
        // "valin" sets a number box's value, and "format" sets how it shows values.
        case TAG("valin"):
            if (objectId == TAG("number_obj-60")) {
                this->numberobj_02_value_set(payload);
            } else if (objectId == TAG("number_obj-1")) {
                this->numberobj_01_value_set(payload);
            }
            break;
        case TAG("format"):
            if (objectId == TAG("number_obj-60")) {
                this->numberobj_02_format_set(payload);
            } else if (objectId == TAG("number_obj-1")) {
                this->numberobj_01_format_set(payload);
            }
            break;
        default: break;
        }
        // Forwarded whether or not an own object matched, so a subpatcher can react to the same
        // tag.
        p_01.processNumMessage(tag, objectId, time, payload);
        p_02.processNumMessage(tag, objectId, time, payload);
        p_03.processNumMessage(tag, objectId, time, payload);
        p_04.processNumMessage(tag, objectId, time, payload);
    }

    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) override
    {
        this->updateTime(time);
        p_01.processListMessage(tag, objectId, time, payload);
        p_02.processListMessage(tag, objectId, time, payload);
        p_03.processListMessage(tag, objectId, time, payload);
        p_04.processListMessage(tag, objectId, time, payload);
    }

    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override
    {
        this->updateTime(time);
        // Mirrors processClockEvent: the same six load-time outputs, chosen here by object id in
        // place of clock id.
        if (tag == TAG("startupbang")) {
            switch (objectId) {
            case TAG("loadmess_obj-25"): this->loadmess_17_message_bang(); break;
            case TAG("loadmess_obj-42"): this->loadmess_18_message_bang(); break;
            case TAG("loadmess_obj-83"): this->loadmess_19_message_bang(); break;
            case TAG("loadmess_obj-13"): this->rect_tilde_02_freqfactor = this->loadmess_20_message[0]; break;
            case TAG("loadmess_obj-4"): this->loadmess_21_message_bang(); break;
            case TAG("loadmess_obj-10"): this->butterworth_01_freq = this->loadmess_22_message[0]; break;
            default: break;
            }
        }
        // Every bang reaches every subpatcher, whatever its tag.
        p_01.processBangMessage(tag, objectId, time);
        p_02.processBangMessage(tag, objectId, time);
        p_03.processBangMessage(tag, objectId, time);
        p_04.processBangMessage(tag, objectId, time);
    }

    // ---------------------------------------------------------------- patch clock

    // Sets the clock to t and places t within the block being processed.
    void updateTime(MillisecondTime time)
    {
        this->_currentTime = time;
        // Converts the distance from the engine's time into samples. For example, 2 ms ahead at
        // 44100 Hz is 88.2, which rounds to 88. Without an engine, engineTime returns the value
        // just stored, so the offset is 0.
        number offset = vesk_source_detail::veskRound((time - this->engineTime()) * this->sr * 0.001);
        // 88 in a 64-sample block is clamped to 63. When vs is still 0, this gives -1, which the
        // next check raises to 0.
        if (offset >= static_cast<number>(this->vs)) {
            offset = static_cast<number>(this->vs) - 1;
        }
        // Written as a negated test, so NaN is caught as well as negative values.
        if (!(offset >= 0)) {
            offset = 0;
        }
        this->sampleOffsetIntoNextAudioBuffer = static_cast<Index>(offset);
    }

    MillisecondTime _currentTime = 0;
    Index sampleOffsetIntoNextAudioBuffer = 0;
    Index vs = 0;
    Index maxvs = 0;
    number sr = 44100;
    number invsr = 1 / 44100.0;

    // ---------------------------------------------------------------- defaults and start-up

    void assign_defaults()
    {
        // load-time messages and lookup lists
        loadmess_17_message = list{5.0};
        loadmess_18_message = list{0.5};
        loadmess_19_message = list{0.25};
        loadmess_20_message = list{0.5};
        loadmess_21_message = list{80.0};
        loadmess_22_message = list{10.0};
        // Each lookup input holds its parameter's one-element list: its room is taken here,
        // not in the block that first sets the parameter.
        listlookup_01_input = list{};
        // The held count is restored inside list_reserve, so the input still reads as empty until
        // a Wave value arrives.
        list_reserve(listlookup_01_input, 1);
        listlookup_01_lookup = list{0.75, 0.5};
        listlookup_02_input = list{};
        list_reserve(listlookup_02_input, 1);
        listlookup_02_lookup = list{1.0, 0.5, 1.5};

        // graph inputs, until the parameters and load-time objects write them in the first block
        dry_01_gain = 0;
        submix_01_gain = 0;
        range_01_value = 0;
        voice_02_level = 0;
        voice_01_level = 1;
        lowpass_01_amount = 0;
        highpass_01_amount = 0;
        rect_tilde_01_pulsewidth = 0.5;
        rect_tilde_02_pulsewidth = 0.5;
        rangefactor_01_value = 0;
        rangefactor_02_value = 0;
        envelope_01_gain1 = 0;
        envelope_01_gain2 = 0;
        envelope_01_ceiling = 0;
        highpass_01_basefreq = 0;
        rect_tilde_01_freqfactor = 0;
        rect_tilde_02_freqfactor = 0;
        butterworth_01_freq = 1000;
        // Lets the signal fragment reset the graph's own state, between the graph inputs and the
        // parameters.
        this->assign_signal_defaults();

        // parameters, in object order
        param_01_value = 0.5;
        param_02_value = 0;
        param_03_value = 0;
        param_04_value = 0.5;
        param_05_value = 0;
        param_06_value = 0.5;
        param_07_value = 0.32;
        param_08_value = 0.1;
        param_09_value = 0;
        // Zero, so the first start-up set of a non-zero default (such as SubMix 0.5) counts as a
        // change, while Sub-2's 0 does not.
        param_01_lastValue = 0;
        param_02_lastValue = 0;
        param_03_lastValue = 0;
        param_04_lastValue = 0;
        param_05_lastValue = 0;
        param_06_lastValue = 0;
        param_07_lastValue = 0;
        param_08_lastValue = 0;
        param_09_lastValue = 0;

        // MIDI controllers: controller 0 on any channel
        ctlin_01_controller = ctlin_02_controller = ctlin_03_controller = ctlin_04_controller = 0;
        ctlin_01_channel = ctlin_02_channel = ctlin_03_channel = ctlin_04_channel = -1;
        ctlin_01_lastByte = ctlin_02_lastByte = ctlin_03_lastByte = ctlin_04_lastByte = 0;
        ctlin_01_lastScaled = ctlin_02_lastScaled = ctlin_03_lastScaled = ctlin_04_lastScaled = 0;

        // number boxes
        numberobj_01_value = 0;
        // 6 is the format that passes values unchanged; see numberobj_shown.
        numberobj_01_currentFormat = 6;
        numberobj_02_value = 0;
        numberobj_02_currentFormat = 6;

        snapshot_01_interval = 100;

        // patch clock
        _currentTime = 0;
        sampleOffsetIntoNextAudioBuffer = 0;
        vs = 0;
        maxvs = 0;
        sr = 44100;
        invsr = 1 / 44100.0;
    }

    // The subpatchers' start-up clocks, the six load-time outputs, then one bang per
    // parameter in index order: all due at once, dispatched in the order scheduled.
    void startup()
    {
        // Brings the clock to the engine's time, so _currentTime is the time all start-up events
        // are scheduled for.
        this->updateTime(this->engineTime());
        // The subpatchers schedule their own start-up work before this patch does.
        p_01.startup();
        p_02.startup();
        p_03.startup();
        p_04.startup();
        // Without an engine, nothing is scheduled, and the load-time fields keep their defaults.
        if (EngineInterface* e = this->getEngine()) {
            e->scheduleClockEvent(this, -834257525, this->_currentTime);
            e->scheduleClockEvent(this, 0x01BE208A, this->_currentTime);
            e->scheduleClockEvent(this, 0x35360389, this->_currentTime);
            e->scheduleClockEvent(this, -1697752436, this->_currentTime);
            e->scheduleClockEvent(this, 0x33DE948E, this->_currentTime);
            e->scheduleClockEvent(this, 0x6756778D, this->_currentTime);
        }
        // Every order key is 0.
        for (ParameterIndex i = 0; i < NUM_OWN_PARAMETERS; ++i) {
            paramInitIndices.push(i);
            paramInitOrder.push(0);
        }
        // All keys are equal. Lomuto partitioning then only swaps each element with itself and
        // returns high, so the nine indices stay in order 0 to 8.
        this->listquicksort(paramInitOrder, paramInitIndices, 0, static_cast<long>(paramInitOrder.length) - 1, true);
        if (EngineInterface* e = this->getEngine()) {
            for (Index i = 0; i < paramInitOrder.length; ++i) {
                // Each bang returns later through processParameterBangEvent, which sends the
                // stored value through its setter.
                e->scheduleParameterBang(paramInitIndices[i], 0);
            }
        }
    }

    // Lomuto quicksort of keys, repeating every swap on the companion list.
    void listquicksort(indexlist& keys, indexlist& values, long low, long high, bool ascending)
    {
        // Recurses on the left part and loops on the right, so the call depth follows the left
        // parts. With the nine equal keys that is nine levels.
        while (low < high) {
            const long p = this->listpartition(keys, values, low, high, ascending);
            // p is already in its final place, so neither side includes it.
            this->listquicksort(keys, values, low, p - 1, ascending);
            low = p + 1;
        }
    }

    long listpartition(indexlist& keys, indexlist& values, long low, long high, bool ascending)
    {
        const number pivot = static_cast<number>(keys[static_cast<Index>(high)]);
        long i = low - 1;
        for (long j = low; j < high; ++j) {
            const number key = static_cast<number>(keys[static_cast<Index>(j)]);
            // The keys are compared as doubles. Equal keys count as not greater, so they move to
            // the left of the pivot.
            if (ascending ? pivot >= key : pivot <= key) {
                ++i;
                this->listswapelements(keys, i, j);
                this->listswapelements(values, i, j);
            }
        }
        // Puts the pivot just after the last key that went left.
        this->listswapelements(keys, i + 1, high);
        this->listswapelements(values, i + 1, high);
        return i + 1;
    }

    void listswapelements(indexlist& l, long a, long b)
    {
        // Indices arrive as long and are cast to Index. Callers pass only positions between low
        // and high.
        const unsigned long long tmp = l[static_cast<Index>(a)];
        l[static_cast<Index>(a)] = l[static_cast<Index>(b)];
        l[static_cast<Index>(b)] = tmp;
    }

    // Filled by startup(): the parameter indices and, in parallel, their order keys.
    indexlist paramInitIndices;
    indexlist paramInitOrder;

    // ---------------------------------------------------------------- parameters (object order)

    // Steps 1-4 of every value setter: store the clamped value, tell the engine of every
    // set, and report a preset change only when the value moved.
    void param_commit(ParameterIndex index, number& value, number& lastValue, number v)
    {
        // The value is stored before the engine is told, so sendParameter reads the new value
        // through getParameterValue.
        value = v;
        // The engine hears of every set, even one that leaves the value the same.
        this->sendParameter(index, false);
        // Exact comparison: re-sending the same value does not mark the preset as changed.
        if (value != lastValue) {
            if (EngineInterface* e = this->getEngine()) {
                e->presetTouched();
            }
            // Only updated on change, so lastValue always holds the last value that was reported
            // as a preset change.
            lastValue = value;
        }
    }

    // SubMix, index 1
    void param_01_value_set(number v)
    {
        // constrainParameterValue runs before the commit, so both the stored value and the graph
        // input are clamped.
        param_commit(1, param_01_value, param_01_lastValue, this->constrainParameterValue(1, v));
        // Written after the commit, so the graph never holds a value the engine has not been told
        // about.
        this->submix_01_gain = param_01_value;
    }
    number param_01_value = 0;
    number param_01_lastValue = 0;

    // Sub-2, index 4: level of oscillator 1, two octaves below
    void param_02_value_set(number v)
    {
        param_commit(4, param_02_value, param_02_lastValue, this->constrainParameterValue(4, v));
        this->voice_01_level = param_02_value;
    }
    number param_02_value = 0;
    number param_02_lastValue = 0;

    // Wave, index 5: "Half" or "Full", through listlookup_01 to the pulse widths
    void param_03_value_set(number v)
    {
        param_commit(5, param_03_value, param_03_lastValue, this->constrainParameterValue(5, v));
        // Wave 0 looks up 0.75 and Wave 1 looks up 0.5. Both oscillators get the same pulse width.
        this->listlookup_01_input_set(listbase<double, 1>{param_03_value});
    }
    number param_03_value = 0;
    number param_03_lastValue = 0;

    // Sub-1, index 3: level of oscillator 2, one octave below
    void param_04_value_set(number v)
    {
        param_commit(3, param_04_value, param_04_lastValue, this->constrainParameterValue(3, v));
        this->voice_02_level = param_04_value;
    }
    number param_04_value = 0;
    number param_04_lastValue = 0;

    // LowPassFilter, index 6
    void param_05_value_set(number v)
    {
        param_commit(6, param_05_value, param_05_lastValue, this->constrainParameterValue(6, v));
        this->lowpass_01_amount = param_05_value;
    }
    number param_05_value = 0;
    number param_05_lastValue = 0;

    // Dry, index 0
    void param_06_value_set(number v)
    {
        param_commit(0, param_06_value, param_06_lastValue, this->constrainParameterValue(0, v));
        this->dry_01_gain = param_06_value;
    }
    number param_06_value = 0;
    number param_06_lastValue = 0;

    // Range, index 2
    void param_07_value_set(number v)
    {
        param_commit(2, param_07_value, param_07_lastValue, this->constrainParameterValue(2, v));
        this->range_01_value = param_07_value;
    }
    number param_07_value = 0;
    number param_07_lastValue = 0;

    // HighPassFilter, index 7
    void param_08_value_set(number v)
    {
        param_commit(7, param_08_value, param_08_lastValue, this->constrainParameterValue(7, v));
        this->highpass_01_amount = param_08_value;
    }
    number param_08_value = 0;
    number param_08_lastValue = 0;

    // InstrumentRange, index 8: through listlookup_02 and "number_obj-60" to the range factor
    void param_09_value_set(number v)
    {
        param_commit(8, param_09_value, param_09_lastValue, this->constrainParameterValue(8, v));
        // InstrumentRange 0, 1 and 2 look up 1.0, 0.5 and 1.5. The number box then writes that
        // value into both range factors.
        this->listlookup_02_input_set(listbase<double, 1>{param_09_value});
    }
    number param_09_value = 0;
    number param_09_lastValue = 0;

    // ---------------------------------------------------------------- MIDI controllers

    // Control change on the object's channel (-1: any) and controller (-1: any), scaled to
    // the normalised range of its parameter.
    bool ctlin_matches(number controller, number channelWanted, int status, int channel, const u8* data) const
    {
        // 0xB0 is the MIDI control-change status. data[1] is the controller number and data[2] its
        // value.
        return status == 0xB0 && (channel == channelWanted || channelWanted == -1)
               && (data[1] == controller || controller == -1);
    }

    // SubMix
    void ctlin_01_midihandler(int status, int channel, int, const u8* data, Index)
    {
        if (ctlin_matches(ctlin_01_controller, ctlin_01_channel, status, channel, data)) {
            // Kept as the raw 0 to 127 byte.
            ctlin_01_lastByte = data[2];
            // A byte of 127 gives about 1.0 and a byte of 64 about 0.504. The result is treated as
            // a normalised value.
            ctlin_01_lastScaled = data[2] * ctlin_01_scale;
            // Converted through the parameter's own range and then set like any other change, so
            // it is constrained and reported.
            this->param_01_value_set(this->convertFromNormalizedParameterValue(1, ctlin_01_lastScaled));
        }
    }
    number ctlin_01_controller = 0;
    number ctlin_01_channel = -1;
    number ctlin_01_lastByte = 0;
    number ctlin_01_lastScaled = 0;
    // Scaled so that 127 times this value is about 1, which maps the top controller value to the
    // top of the parameter range.
    static constexpr number ctlin_01_scale = 0.007874015748;

    // Sub-2
    void ctlin_02_midihandler(int status, int channel, int, const u8* data, Index)
    {
        if (ctlin_matches(ctlin_02_controller, ctlin_02_channel, status, channel, data)) {
            ctlin_02_lastByte = data[2];
            ctlin_02_lastScaled = data[2] * ctlin_02_scale;
            this->param_02_value_set(this->convertFromNormalizedParameterValue(4, ctlin_02_lastScaled));
        }
    }
    number ctlin_02_controller = 0;
    number ctlin_02_channel = -1;
    number ctlin_02_lastByte = 0;
    number ctlin_02_lastScaled = 0;
    static constexpr number ctlin_02_scale = 0.007874015748;

    // Sub-1
    void ctlin_03_midihandler(int status, int channel, int, const u8* data, Index)
    {
        if (ctlin_matches(ctlin_03_controller, ctlin_03_channel, status, channel, data)) {
            ctlin_03_lastByte = data[2];
            ctlin_03_lastScaled = data[2] * ctlin_03_scale;
            this->param_04_value_set(this->convertFromNormalizedParameterValue(3, ctlin_03_lastScaled));
        }
    }
    number ctlin_03_controller = 0;
    number ctlin_03_channel = -1;
    number ctlin_03_lastByte = 0;
    number ctlin_03_lastScaled = 0;
    static constexpr number ctlin_03_scale = 0.007874015748;

    // Range
    void ctlin_04_midihandler(int status, int channel, int, const u8* data, Index)
    {
        if (ctlin_matches(ctlin_04_controller, ctlin_04_channel, status, channel, data)) {
            ctlin_04_lastByte = data[2];
            ctlin_04_lastScaled = data[2] * ctlin_04_scale;
            this->param_07_value_set(this->convertFromNormalizedParameterValue(2, ctlin_04_lastScaled));
        }
    }
    number ctlin_04_controller = 0;
    number ctlin_04_channel = -1;
    number ctlin_04_lastByte = 0;
    number ctlin_04_lastScaled = 0;
    static constexpr number ctlin_04_scale = 0.007874015748;

    // ---------------------------------------------------------------- number boxes

    // Format 6 passes numbers as they are; any other format cuts them toward zero.
    static number numberobj_format(number v) { return v > 6 ? 6 : std::trunc(std::fmax(v, 0)); }
    // Example: 2.9 shows as 2 and -2.9 as -2 in any format except 6.
    static number numberobj_shown(number v, std::int64_t format) { return format == 6 ? v : std::trunc(v); }

    void sendNumMessage(MessageTag tag, MessageTag objectId, number payload)
    {
        if (EngineInterface* e = this->getEngine()) {
            // Sent at the patch clock, which the calling entry point has already moved.
            e->sendNumMessage(tag, objectId, payload, this->_currentTime);
        }
    }

    // "number_obj-1": shows the meter, passes its value nowhere
    void numberobj_01_init()
    {
        numberobj_01_currentFormat = 6;
        // Sent during initialize, before startup().
        this->sendNumMessage(TAG("setup"), TAG("number_obj-1"), 1);
    }
    void numberobj_01_value_set(number v)
    {
        // The shown value, after any truncation, is what gets stored.
        numberobj_01_value = numberobj_shown(v, numberobj_01_currentFormat);
        this->sendNumMessage(TAG("valout"), TAG("number_obj-1"), numberobj_01_value);
    }
    void numberobj_01_format_set(number v)
    {
        numberobj_01_currentFormat = static_cast<std::int64_t>(numberobj_format(v));
    }
    number numberobj_01_value = 0;
    std::int64_t numberobj_01_currentFormat = 6;

    // "number_obj-60": shows and passes on the range factor
    void numberobj_02_init()
    {
        numberobj_02_currentFormat = 6;
        this->sendNumMessage(TAG("setup"), TAG("number_obj-60"), 1);
    }
    void numberobj_02_value_set(number v)
    {
        numberobj_02_value = numberobj_shown(v, numberobj_02_currentFormat);
        this->sendNumMessage(TAG("valout"), TAG("number_obj-60"), numberobj_02_value);
        // The graph receives the shown value, not the raw one. With a format other than 6, a
        // looked-up 0.5 would reach the range factors as 0.
        this->rangefactor_01_value = numberobj_02_value;
        this->rangefactor_02_value = numberobj_02_value;
    }
    void numberobj_02_format_set(number v)
    {
        numberobj_02_currentFormat = static_cast<std::int64_t>(numberobj_format(v));
    }
    number numberobj_02_value = 0;
    std::int64_t numberobj_02_currentFormat = 6;

    // ---------------------------------------------------------------- load-time messages

    // "loadmess_obj-25": the envelope gains
    void loadmess_17_message_bang()
    {
        // One value feeds both gains, so they always start out equal.
        this->envelope_01_gain1 = loadmess_17_message[0];
        this->envelope_01_gain2 = loadmess_17_message[0];
    }
    list loadmess_17_message;

    // "loadmess_obj-42": the envelope ceiling
    void loadmess_18_message_bang() { this->envelope_01_ceiling = loadmess_18_message[0]; }
    list loadmess_18_message;

    // "loadmess_obj-83": frequency factor of oscillator 1
    void loadmess_19_message_bang() { this->rect_tilde_01_freqfactor = loadmess_19_message[0]; }
    list loadmess_19_message;

    // "loadmess_obj-13": frequency factor of oscillator 2 (put out in place by the handlers)
    list loadmess_20_message;

    // "loadmess_obj-4": the tracking high-pass base frequency
    void loadmess_21_message_bang() { this->highpass_01_basefreq = loadmess_21_message[0]; }
    list loadmess_21_message;

    // "loadmess_obj-10": the one-pole cutoff (put out in place by the handlers)
    list loadmess_22_message;

    // ---------------------------------------------------------------- list lookups

    // Room for n elements; what the list holds stays as it is.
    static void list_reserve(list& l, Index n)
    {
        const Index held = l.length;
        // Only the length field changes here. The next line restores it, so a list that was empty
        // still reads as empty.
        l.length = n;
        l.length = held;
    }

    // The first element whose rounded value indexes the lookup list; false if none does.
    static bool listlookup_first(const listbase<double, 1>& input, const list& lookup, number& out)
    {
        // Elements that round outside the lookup list are skipped. With the one-element inputs
        // used here, that means nothing is found.
        for (Index i = 0; i < input.length; ++i) {
            const number r = vesk_source_detail::veskRound(input[i]);
            // Example: 0.6 rounds to 1, which indexes the second entry. For a two-entry list, -1
            // or 2 would be rejected.
            if (r >= 0 && r < static_cast<number>(lookup.length)) {
                out = lookup[static_cast<Index>(r)];
                return true;
            }
        }
        return false;
    }

    // Wave: pulse width of both oscillators
    void listlookup_01_input_set(const listbase<double, 1>& v)
    {
        listlookup_01_input = v;
        number found = 0;
        // If nothing is found, both pulse widths keep their previous values.
        if (listlookup_first(v, listlookup_01_lookup, found)) {
            this->rect_tilde_01_pulsewidth = found;
            this->rect_tilde_02_pulsewidth = found;
        }
    }
    list listlookup_01_input;
    list listlookup_01_lookup;

    // InstrumentRange: the range factor, through "number_obj-60"
    void listlookup_02_input_set(const listbase<double, 1>& v)
    {
        listlookup_02_input = v;
        number found = 0;
        // If nothing is found, the number box and the range factors keep their previous values.
        if (listlookup_first(v, listlookup_02_lookup, found)) {
            this->numberobj_02_value_set(found);
        }
    }
    list listlookup_02_input;
    list listlookup_02_lookup;

    // ---------------------------------------------------------------- meter

    number snapshot_01_interval = 100;

    // ---------------------------------------------------------------- graph inputs

    number dry_01_gain = 0;
    number submix_01_gain = 0;
    number range_01_value = 0;
    number voice_01_level = 1;
    number voice_02_level = 0;
    number lowpass_01_amount = 0;
    number highpass_01_amount = 0;
    number rect_tilde_01_pulsewidth = 0.5;
    number rect_tilde_02_pulsewidth = 0.5;
    number rangefactor_01_value = 0;
    number rangefactor_02_value = 0;
    number envelope_01_gain1 = 0;
    number envelope_01_gain2 = 0;
    number envelope_01_ceiling = 0;
    number highpass_01_basefreq = 0;
    number rect_tilde_01_freqfactor = 0;
    number rect_tilde_02_freqfactor = 0;
    number butterworth_01_freq = 1000;

#include "vesk_source_signal.inc"

    // ---------------------------------------------------------------- subpatchers (member order)

    VESKSubpatcher_09 p_01; // "instrument_tracking_filter"
    VESKSubpatcher_10 p_02; // "tracking_filters"
    VESKSubpatcher_11 p_03; // "HPF"
    VESKSubpatcher_12 p_04; // "LPF"

private:
    MillisecondTime engineTime()
    {
        EngineInterface* e = this->getEngine();
        // Falls back to the patch's own clock when no engine is attached.
        return e != nullptr ? e->getCurrentTime() : this->_currentTime;
    }

    template <class Subpatcher>
    void initializeSubpatcher(Subpatcher& sub, ParameterIndex& offset)
    {
        // The engine and parent are set before initialize(), so a subpatcher has them during its
        // own start-up.
        sub.engine = this->getEngine();
        sub.parent = this;
        sub.initialize();
        // Given the global index of its first parameter.
        sub.setParameterOffset(offset);
        // The next subpatcher starts right after this one's parameters.
        offset += sub.getNumParameters();
    }

    // The subpatcher that owns a parameter index past our own; the index becomes its own.
    const PatcherInterface* subpatcherOwning(ParameterIndex& index) const
    {
        // Searched in member order, the same order initialize uses to hand out offsets. Example:
        // if p_01 had 2 parameters, local index 3 would become index 1 of p_02.
        const PatcherInterface* subs[4] = {&p_01, &p_02, &p_03, &p_04};
        for (const PatcherInterface* sub : subs) {
            const Index count = sub->getNumParameters();
            if (index < count) {
                return sub;
            }
            index -= count;
        }
        // Past every subpatcher, index has been reduced by all their counts and null is returned.
        return nullptr;
    }
    PatcherInterface* subpatcherOwning(ParameterIndex& index)
    {
        // The subpatchers are members of this non-const object, so writing through the pointer
        // with const cast away is allowed.
        return const_cast<PatcherInterface*>(static_cast<const veskmatic*>(this)->subpatcherOwning(index));
    }

    void presetValue(PatcherStateInterface& preset, const char* name, void (veskmatic::*setter)(number))
    {
        PatcherStateInterface& sub = preset.getSubState(name);
        // An empty sub-state is skipped, so a preset without that name leaves the parameter and
        // its graph input unchanged.
        if (!sub.isEmpty()) {
            (this->*setter)(sub.getDouble("value"));
        }
    }
};

} // namespace VESK

extern "C" {
// Plain, undecorated names: the core object looks them up as they are.
VESK::PatcherFactoryFunction GetPatcherFactoryFunction();
// The definition ignores the logger it is given.
void SetLogger(VESK::Logger* logger);
}
