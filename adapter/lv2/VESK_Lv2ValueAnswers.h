#pragma once
// The answer to an LV2 host's patch:Get: the parameters' current values in the plug-in's
// output, as the patch:Set messages JUCE's wrapper sends of a changed value. JUCE's wrapper
// reads patch:Set alone, so a host that asks for the values would otherwise hear none.
#include <juce_audio_processors/juce_audio_processors.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

namespace VESK {

class Lv2ValueAnswers {
public:
    // At instantiation (it maps URIs): the parameters by the URIs JUCE's wrapper gives them.
    // The processor outlives this.
    Lv2ValueAnswers(const juce::AudioProcessor& processor, LV2_URID_Map& map);

    // Audio thread, before the wrapper's run, with the two sequence ports: notes what the
    // input's patch:Get messages ask for (every value, or the one property they name) and the
    // room the host offers at the output. Either may be null.
    void readRequests(const LV2_Atom_Sequence* input, const LV2_Atom_Sequence* output);
    // Audio thread, after the wrapper's run: appends the asked values to the sequence it wrote,
    // as far as the offered room goes, never before its last event. Neither allocates nor locks.
    void answer(LV2_Atom_Sequence* output);

private:
    struct Parameter {
        const juce::AudioProcessorParameter* parameter;
        const juce::RangedAudioParameter* ranged; // null when it has no range of its own
        LV2_URID urid;
    };

    void ask(const LV2_Atom_Object* get);

    std::vector<Parameter> _parameters;
    std::vector<std::uint8_t> _asked; // by position in _parameters
    bool _anyAsked = false;
    std::uint32_t _offered = 0; // the output atom's size as the host offered it
    LV2_Atom_Forge _forge;
    LV2_URID _atomObject;
    LV2_URID _atomBlank;
    LV2_URID _atomSequence;
    LV2_URID _atomUrid;
    LV2_URID _patchGet;
    LV2_URID _patchSet;
    LV2_URID _patchProperty;
    LV2_URID _patchValue;
};

} // namespace VESK
