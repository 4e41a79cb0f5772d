/*
 * Each TestParameter holds one parameter's range, initial value, steps, labels and display text,
 * and TestPatcher keeps a current-value vector with one entry per parameter, filled from the
 * initial values. Lookups go through the bounds-checked at(), so an index past the list gives 0,
 * an empty name or no change. TestCore builds the core object around a fresh TestPatcher.
 */
#pragma once
// A patcher with the channel counts and parameters a test asks for, linear normalisation,
// and a handler that ignores outgoing events: enough to build a core object around.
#include <algorithm>
#include <string>
#include <vector>

#include "VESK_CoreObject.h"
#include "VESK_NullPatcher.h"

namespace ombrelo_test {

struct TestParameter {
    TestParameter(std::string id_, double minimum_ = 0, double maximum_ = 1, double initialValue_ = 0, int steps_ = 0,
                  std::vector<const char*> enumValues_ = {}, bool visible_ = true, std::string displayName_ = "",
                  std::string unit_ = "")
        : id(std::move(id_)), minimum(minimum_), maximum(maximum_), initialValue(initialValue_), steps(steps_),
          enumValues(std::move(enumValues_)), visible(visible_), displayName(std::move(displayName_)),
          unit(std::move(unit_))
    {
    }

    std::string id;
    double minimum;
    double maximum;
    double initialValue;
    int steps;
    std::vector<const char*> enumValues; // empty: none
    bool visible;
    std::string displayName;
    std::string unit;
};

class TestPatcher : public VESK::NullPatcher {
public:
    TestPatcher(VESK::Index inputs, VESK::Index outputs, std::vector<TestParameter> parameters = {})
        : _inputs(inputs), _outputs(outputs), _parameters(std::move(parameters)), _values(_parameters.size())
    {
        // Initial values are copied as given, not clamped, so one outside its range is what
        // getParameterValue reports until a set.
        for (std::size_t i = 0; i < _parameters.size(); ++i) {
            _values[i] = _parameters[i].initialValue;
        }
    }

    VESK::Index getNumParameters() const override { return _parameters.size(); }
    // Name and id both return the id, so a test cannot tell them apart.
    const char* getParameterName(VESK::ParameterIndex i) const override { return at(i) ? at(i)->id.c_str() : ""; }
    const char* getParameterId(VESK::ParameterIndex i) const override { return at(i) ? at(i)->id.c_str() : ""; }
    void getParameterInfo(VESK::ParameterIndex i, VESK::ParameterInfo* info) const override
    {
        const TestParameter* p = at(i);
        // An unknown index leaves info exactly as the caller filled it.
        if (p == nullptr) {
            return;
        }
        info->minimum = p->minimum;
        info->maximum = p->maximum;
        info->initialValue = p->initialValue;
        info->steps = p->steps;
        // These pointers point into this patcher's own strings and vectors, so they stay valid
        // only while the patcher lives.
        info->enumValues = p->enumValues.empty() ? nullptr : const_cast<const char**>(p->enumValues.data());
        info->visible = p->visible;
        info->displayName = p->displayName.c_str();
        info->unit = p->unit.c_str();
    }
    VESK::ParameterValue getParameterValue(VESK::ParameterIndex i) override { return i < _values.size() ? _values[i] : 0; }
    void setParameterValue(VESK::ParameterIndex i, VESK::ParameterValue v, VESK::MillisecondTime) override
    {
        if (i < _values.size()) {
            // Stored values are clamped: with range 20 to 120, setting 200 stores 120.
            _values[i] = constrainParameterValue(i, v);
        }
    }
    VESK::ParameterValue convertToNormalizedParameterValue(VESK::ParameterIndex i, VESK::ParameterValue v) const override
    {
        const TestParameter* p = at(i);
        // Clamps, then maps linearly: 20 to 120 with 70 gives 0.5, with 200 gives 1. A range of
        // zero width gives 0 rather than dividing by zero.
        return p != nullptr && p->maximum > p->minimum ? (constrainParameterValue(i, v) - p->minimum) / (p->maximum - p->minimum) : 0;
    }
    VESK::ParameterValue convertFromNormalizedParameterValue(VESK::ParameterIndex i, VESK::ParameterValue v) const override
    {
        const TestParameter* p = at(i);
        // Not clamped: 1.5 on 20 to 120 gives 170, which only setParameterValue then pulls back to
        // 120.
        return p != nullptr ? p->minimum + v * (p->maximum - p->minimum) : 0;
    }
    VESK::ParameterValue constrainParameterValue(VESK::ParameterIndex i, VESK::ParameterValue v) const override
    {
        const TestParameter* p = at(i);
        // An unknown index returns the value unchanged.
        return p != nullptr ? std::clamp(v, p->minimum, p->maximum) : v;
    }
    VESK::Index getNumInputChannels() const override { return _inputs; }
    VESK::Index getNumOutputChannels() const override { return _outputs; }

private:
    const TestParameter* at(VESK::ParameterIndex i) const { return i < _parameters.size() ? &_parameters[i] : nullptr; }

    VESK::Index _inputs;
    VESK::Index _outputs;
    std::vector<TestParameter> _parameters;
    std::vector<VESK::ParameterValue> _values;
};

class QuietHandler : public VESK::EventHandler {
public:
    void eventsAvailable() override {}
};

// A core object around a TestPatcher; the handler outlives it.
struct TestCore {
    explicit TestCore(VESK::Index inputs, VESK::Index outputs, std::vector<TestParameter> parameters = {})
        : core(VESK::UniquePtr<VESK::PatcherInterface>(new TestPatcher(inputs, outputs, std::move(parameters))),
               &handler)
    {
    }
    // Declared before core, so it is built first and destroyed after it, which keeps the pointer
    // the core holds valid.
    QuietHandler handler;
    VESK::CoreObject core;
};

} // namespace ombrelo_test
