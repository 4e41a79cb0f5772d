/*
 * Keeps the compiled-in patch description as adjacent raw string pieces, which the compiler joins
 * into one compact JSON text, plus an empty-object preset list. Both are parsed once, during
 * static initialization, into namespace-scope JSON values that the two accessors hand out by
 * reference, so callers share one parse. The VESKJSON delimiter lets the JSON carry quotes
 * unescaped, and each piece ends on a record boundary, so a record can be added or removed as one
 * piece as long as the last record keeps no trailing comma. The nine parameter records each have
 * an index but no meta object, so a JuceAudioParameterFactory built from this description stores
 * no meta, and each of its parameters keeps version hint 1 and stays automatable.
 */
#include "VESK_EmbeddedDescription.h"

#include <string>

namespace VESK {

// Compact JSON as the exporter writes it; keys in export order (nlohmann sorts them on parse).
const char* const embeddedPatcherDescriptionText =
    R"VESKJSON({"parameters":[)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":0,"name":"Dry","paramId":"Dry","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0.5,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"1","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":1,"name":"SubMix","paramId":"SubMix","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0.5,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"2","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":2,"name":"Range","paramId":"Range","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0.32,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"3","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":3,"name":"Sub-1","paramId":"Sub-1","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0.5,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"4","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":4,"name":"Sub-2","paramId":"Sub-2","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"5","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":5,"name":"Wave","paramId":"Wave","minimum":0,"maximum":1,"exponent":1,"steps":2,"initialValue":0,"isEnum":true,"enumValues":["Half","Full"],"displayName":"","unit":"","order":0,"displayorder":"6","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":6,"name":"LowPassFilter","paramId":"LowPassFilter","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"7","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":7,"name":"HighPassFilter","paramId":"HighPassFilter","minimum":0,"maximum":1,"exponent":1,"steps":0,"initialValue":0.1,"isEnum":false,"enumValues":[],"displayName":"","unit":"","order":0,"displayorder":"8","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"},)VESKJSON"
    R"VESKJSON({"type":"ParameterTypeNumber","index":8,"name":"InstrumentRange","paramId":"InstrumentRange","minimum":0,"maximum":2,"exponent":1,"steps":3,"initialValue":0,"isEnum":true,"enumValues":["Standard","Low","High"],"displayName":"","unit":"","order":0,"displayorder":"9","debug":false,"visible":true,"signalIndex":null,"ioType":"IOTypeUndefined"})VESKJSON"
    R"VESKJSON(],"numParameters":9,"numSignalInParameters":0,"numSignalOutParameters":0,"numInputChannels":2,"numOutputChannels":2,"numMidiInputPorts":1,"numMidiOutputPorts":0,"transportUsed":false,"externalDataRefs":[],"patcherSerial":0,"inports":[],"outports":[],)VESKJSON"
    R"VESKJSON("inlets":[{"type":"signal","index":1,"tag":"in1","meta":""},{"type":"signal","index":2,"tag":"in2","meta":""},{"type":"midi"}],)VESKJSON"
    R"VESKJSON("outlets":[{"type":"signal","index":1,"tag":"out1","meta":""},{"type":"signal","index":2,"tag":"out2","meta":""}],)VESKJSON"
    R"VESKJSON("presetid":"vesk","meta":{"architecture":"x86_64","filename":"ombrelosub.tolvpat","veskobjname":"veskmatic","tolvversion":"8.6.2","veskversion":"1.3.3","name":"ombrelo"}})VESKJSON";

// An empty JSON object, so the parsed preset list holds no keys.
const char* const embeddedPresetListText = "{}";

namespace {

// A parse error thrown here escapes a namespace-scope initializer, which calls std::terminate
// while the library loads instead of leaving a discarded value behind.
nlohmann::json parseEmbedded(const char* text)
{
    // No callback, exceptions on, no comments: a broken embedded text must fail loudly at load.
    return nlohmann::json::parse(std::string(text), nullptr, true, false);
}

// Both texts are constant-initialized pointers to literals, so they are ready when these dynamic
// initializers run in declaration order.
const nlohmann::json patcherDescription = parseEmbedded(embeddedPatcherDescriptionText);
const nlohmann::json presetList = parseEmbedded(embeddedPresetListText);

} // namespace

// Callers must not run before this file's static initializers, since the returned references name
// the values built there.
const nlohmann::json& embeddedPatcherDescription() { return patcherDescription; }
const nlohmann::json& embeddedPresetList() { return presetList; }

} // namespace VESK
