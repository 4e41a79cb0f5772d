/*
 * Hosts the LV2 plug-in through lilv for tests. The constructor loads one bundle, builds the URID
 * map, options and feature list, instantiates the plug-in and connects every port to a buffer this
 * object owns, and those buffers must not move for the instance's life. Each block runs
 * offerBuffers, then runBlock. offerBuffers resets audio and atom buffers and forges queued patch
 * messages into the first atom input. runBlock runs the instance while counting allocations and
 * locks, checks the output buffers for writes past the offered room, and lets readOutput record
 * each float patch:Set in the announced map.
 */
#include "LilvHostedOmbrelo.h"

#include "AllocationCounter.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ombrelo_lilv {
namespace {

// Far beyond the rsz:minimumSize the description asks for.
constexpr std::size_t atomBufferBytes = 1 << 16;
// What the bytes of an output buffer beyond the offered room hold while the plug-in runs.
constexpr std::uint8_t untouched = 0xa5;

// lilv's nodes, freed with their owner.
struct Node {
    // Takes ownership of one node; copying is deleted so a node is never freed twice.
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    LilvNode* node;
};

} // namespace

UridMap::UridMap()
{
    // Both handles point at this object; std::mutex makes UridMap neither copyable nor movable, so
    // those pointers stay valid.
    _map.handle = this;
    // A captureless lambda converts to the plain function pointer the LV2 struct needs.
    _map.map = [](LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*>(handle)->map(uri); };
    _unmap.handle = this;
    // The text stays where it is as long as the map: the deque never moves its strings.
    _unmap.unmap = [](LV2_URID_Unmap_Handle handle, LV2_URID urid) -> const char* {
        UridMap& self = *static_cast<UridMap*>(handle);
        std::lock_guard<std::mutex> lock(self._mutex);
        // URIDs start at 1, so 0 and any URID never handed out give null.
        return urid >= 1 && urid <= self._uris.size() ? self._uris[urid - 1].c_str() : nullptr;
    };
}

LV2_URID UridMap::map(const char* uri)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A URI mapped before returns its existing URID, so repeated maps are stable.
    const auto it = _ids.find(uri);
    if (it != _ids.end()) {
        return it->second;
    }
    _uris.emplace_back(uri);
    // URIDs follow insertion order: the first URI gets 1, the second 2, matching the deque index
    // plus one.
    const auto id = static_cast<LV2_URID>(_uris.size());
    _ids.emplace(uri, id);
    return id;
}

std::string UridMap::unmap(LV2_URID urid)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Returns a copy, unlike the feature's pointer; an unknown URID gives an empty string.
    return urid >= 1 && urid <= _uris.size() ? _uris[urid - 1] : std::string();
}

LilvHostedOmbrelo::LilvHostedOmbrelo(const std::string& bundle, const std::string& uri, double sampleRate,
                                     int blockSize)
    : _blockSize(blockSize)
    , _maxBlockLength(blockSize)
    , _sampleRateOption(static_cast<float>(sampleRate))
{
    _world.reset(lilv_world_new());
    std::string bundleUri = "file://" + bundle;
    if (bundleUri.back() != '/') {
        bundleUri += '/';
    }
    {
        Node bundleNode(lilv_new_uri(_world.get(), bundleUri.c_str()));
        // Only this bundle is loaded, so installed plug-ins elsewhere cannot be found instead.
        lilv_world_load_bundle(_world.get(), bundleNode.node);
    }
    Node uriNode(lilv_new_uri(_world.get(), uri.c_str()));
    _plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(_world.get()), uriNode.node);
    if (_plugin == nullptr) {
        throw std::runtime_error("no plug-in " + uri + " in " + bundle);
    }

    const LV2_URID atomInt = _urids.map(LV2_ATOM__Int);
    const LV2_URID atomFloat = _urids.map(LV2_ATOM__Float);
    // The options point at member fields, which therefore must outlive the instance; the zeroed
    // last entry ends the list as LV2 options require.
    _options = {
        {LV2_OPTIONS_INSTANCE, 0, _urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt,
         &_maxBlockLength},
        {LV2_OPTIONS_INSTANCE, 0, _urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat,
         &_sampleRateOption},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    // boundedBlockLength is a flag feature and carries no data.
    _featureStore = {
        {LV2_URID__map, _urids.mapFeature()},
        {LV2_URID__unmap, _urids.unmapFeature()},
        {LV2_OPTIONS__options, _options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
    };
    // _features holds pointers into _featureStore, which must not be resized afterwards; the
    // trailing null ends the list.
    for (const LV2_Feature& feature : _featureStore) {
        _features.push_back(&feature);
    }
    _features.push_back(nullptr);
    // The forge maps with the same URID map the plug-in is given.
    lv2_atom_forge_init(&_forge, _urids.mapFeature());

    _instance.reset(lilv_plugin_instantiate(_plugin, sampleRate, _features.data()));
    if (_instance == nullptr) {
        throw std::runtime_error("lilv could not instantiate " + uri);
    }

    Node audioClass(lilv_new_uri(_world.get(), LV2_CORE__AudioPort));
    Node controlClass(lilv_new_uri(_world.get(), LV2_CORE__ControlPort));
    Node atomClass(lilv_new_uri(_world.get(), LV2_ATOM__AtomPort));
    Node inputClass(lilv_new_uri(_world.get(), LV2_CORE__InputPort));
    Node enabled(lilv_new_uri(_world.get(), LV2_CORE__enabled));
    // Buffers are connected as they are made: a vector of them may grow, but moving a buffer
    // keeps its storage where it is.
    const std::uint32_t ports = lilv_plugin_get_num_ports(_plugin);
    // Sized once to the port count and indexed by port index, so each connected &_controls[index]
    // stays put.
    _controls.assign(ports, 0.0f);
    for (std::uint32_t index = 0; index < ports; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(_plugin, index);
        const bool input = lilv_port_is_a(_plugin, port, inputClass.node);
        if (lilv_port_is_a(_plugin, port, audioClass.node)) {
            (input ? _audioInputs : _audioOutputs).push_back(_audio.size());
            _audio.emplace_back(static_cast<std::size_t>(_blockSize), 0.0f);
            lilv_instance_connect_port(_instance.get(), index, _audio.back().data());
        } else if (lilv_port_is_a(_plugin, port, atomClass.node)) {
            auto& buffers = input ? _atomInputs : _atomOutputs;
            // 65536 bytes as 8192 uint64 values, which keeps the atom header 8-byte aligned.
            buffers.emplace_back(atomBufferBytes / sizeof(std::uint64_t), 0);
            lilv_instance_connect_port(_instance.get(), index, buffers.back().data());
        } else if (lilv_port_is_a(_plugin, port, controlClass.node)) {
            LilvNode* defaultValue = nullptr;
            // Only the default is asked for; a port without one keeps 0.
            lilv_port_get_range(_plugin, port, &defaultValue, nullptr, nullptr);
            if (defaultValue != nullptr) {
                _controls[index] = lilv_node_as_float(defaultValue);
                lilv_node_free(defaultValue);
            }
            lilv_instance_connect_port(_instance.get(), index, &_controls[index]);
        } else {
            // Any other port kind stops construction, so the plug-in never runs with a port left
            // unconnected.
            throw std::runtime_error("a port of a kind this host does not connect, at index " + std::to_string(index));
        }
    }
    const LilvPort* enabledPort = lilv_plugin_get_port_by_designation(_plugin, inputClass.node, enabled.node);
    // The port count stands for "none", which setEnabled rejects by comparing with the size of
    // _controls.
    _enabledPort = enabledPort != nullptr ? lilv_port_get_index(_plugin, enabledPort) : ports;
}

LilvHostedOmbrelo::~LilvHostedOmbrelo()
{
    // Deactivates only what activate started; the instance and world are freed afterwards by the
    // members' destructors.
    if (_active) {
        lilv_instance_deactivate(_instance.get());
    }
}

std::map<std::string, LilvHostedOmbrelo::Parameter> LilvHostedOmbrelo::writableParameters() const
{
    std::map<std::string, Parameter> found;
    Node writable(lilv_new_uri(_world.get(), LV2_PATCH__writable));
    Node defaultKey(lilv_new_uri(_world.get(), LV2_CORE__default));
    Node labelKey(lilv_new_uri(_world.get(), "http://www.w3.org/2000/01/rdf-schema#label"));
    // All objects of patch:writable statements whose subject is the plug-in.
    LilvNodes* parameters = lilv_world_find_nodes(_world.get(), lilv_plugin_get_uri(_plugin), writable.node, nullptr);
    LILV_FOREACH (nodes, it, parameters) {
        const LilvNode* parameter = lilv_nodes_get(parameters, it);
        Node value(lilv_world_get(_world.get(), parameter, defaultKey.node, nullptr));
        Node label(lilv_world_get(_world.get(), parameter, labelKey.node, nullptr));
        // A missing label gives "" and a missing default 0.0; the map keys results by the
        // parameter's URI.
        found[lilv_node_as_uri(parameter)] = {label.node != nullptr ? lilv_node_as_string(label.node) : "",
                                              value.node != nullptr ? lilv_node_as_float(value.node) : 0.0f};
    }
    lilv_nodes_free(parameters);
    return found;
}

void LilvHostedOmbrelo::setEnabled(float value)
{
    if (_enabledPort >= _controls.size()) {
        throw std::runtime_error("the plug-in has no port with the lv2:enabled designation");
    }
    _controls[_enabledPort] = value;
}

void LilvHostedOmbrelo::activate()
{
    lilv_instance_activate(_instance.get());
    // Tracked so the destructor deactivates only an active instance.
    _active = true;
}

void LilvHostedOmbrelo::deactivate()
{
    lilv_instance_deactivate(_instance.get());
    _active = false;
}

void LilvHostedOmbrelo::run()
{
    // offerBuffers zeroes the audio inputs, so the block processes silence.
    offerBuffers();
    runBlock();
}

void LilvHostedOmbrelo::sendSet(const std::string& parameter, float value)
{
    // Queued only; the message is forged into the next block's input by offerBuffers.
    _messages.push_back({_urids.map(LV2_PATCH__Set), _urids.map(parameter.c_str()), value, false});
}

// Property 0 leaves out patch:property, which makes this a Get of every value.
void LilvHostedOmbrelo::sendGet(bool blank) { _messages.push_back({_urids.map(LV2_PATCH__Get), 0, 0.0f, blank}); }

void LilvHostedOmbrelo::sendGet(const std::string& parameter, bool blank)
{
    _messages.push_back({_urids.map(LV2_PATCH__Get), _urids.map(parameter.c_str()), 0.0f, blank});
}

void LilvHostedOmbrelo::offerBuffers()
{
    // Input sequences empty but for the messages sent, in the first; output sequences offered
    // whole, as the atom port convention asks.
    const LV2_URID sequence = _urids.map(LV2_ATOM__Sequence);
    const LV2_URID chunk = _urids.map(LV2_ATOM__Chunk);
    for (auto& buffer : _atomInputs) {
        auto* atoms = reinterpret_cast<LV2_Atom_Sequence*>(buffer.data());
        // A sequence whose size is just its body header is empty.
        atoms->atom.size = sizeof(LV2_Atom_Sequence_Body);
        atoms->atom.type = sequence;
        atoms->body.unit = 0;
        atoms->body.pad = 0;
    }
    // Messages go only to the first atom input; with no atom input they are dropped, since the
    // queue is cleared below either way.
    if (!_messages.empty() && !_atomInputs.empty()) {
        const LV2_URID set = _urids.map(LV2_PATCH__Set);
        lv2_atom_forge_set_buffer(&_forge, reinterpret_cast<std::uint8_t*>(_atomInputs.front().data()),
                                  atomBufferBytes);
        LV2_Atom_Forge_Frame atoms;
        lv2_atom_forge_sequence_head(&_forge, &atoms, 0);
        for (const Message& message : _messages) {
            // Every message is placed at frame 0 of the block.
            lv2_atom_forge_frame_time(&_forge, 0);
            LV2_Atom_Forge_Frame object;
            const LV2_Atom_Forge_Ref ref = lv2_atom_forge_object(&_forge, &object, 0, message.type);
            if (message.blank) {
                // The object header is forged first and then retyped as atom:Blank in place.
                lv2_atom_forge_deref(&_forge, ref)->type = _urids.map(LV2_ATOM__Blank);
            }
            if (message.property != 0) {
                lv2_atom_forge_key(&_forge, _urids.map(LV2_PATCH__property));
                lv2_atom_forge_urid(&_forge, message.property);
            }
            // Only a Set carries patch:value; a Get ends after its optional property.
            if (message.type == set) {
                lv2_atom_forge_key(&_forge, _urids.map(LV2_PATCH__value));
                lv2_atom_forge_float(&_forge, message.value);
            }
            lv2_atom_forge_pop(&_forge, &object);
        }
        lv2_atom_forge_pop(&_forge, &atoms);
    }
    // Cleared whether delivered or not, so each message reaches at most one block.
    _messages.clear();
    // Room 0 means the whole buffer, and any larger request is capped at it: 256 gives 256, 100000
    // gives 65536.
    const std::size_t room = _outputRoom != 0 ? std::min(_outputRoom, atomBufferBytes) : atomBufferBytes;
    for (auto& buffer : _atomOutputs) {
        auto* atoms = reinterpret_cast<LV2_Atom*>(buffer.data());
        // With room 256 the size written is 248, since the 8-byte LV2_Atom header is left out, or
        // 256 when the header counts.
        atoms->size = static_cast<std::uint32_t>(_sizeCountsHeader ? room : room - sizeof(LV2_Atom));
        atoms->type = chunk;
        auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
        // Fills everything past the room with the pattern runBlock later checks; with the whole
        // buffer offered the range is empty.
        std::fill(bytes + room, bytes + atomBufferBytes, untouched);
    }
    for (auto& channel : _audio) {
        // Zeroed each block, so run() feeds silence and a short last block in render has a silent
        // tail.
        std::fill(channel.begin(), channel.end(), 0.0f);
    }
}

namespace {

// JUCE's base64 for a state block: the bytes read as one little-endian bit stream, six bits to
// a character of its own alphabet, after the byte count and a dot.
std::string juceBase64(const std::string& bytes)
{
    // 64 characters, one per six-bit digit value.
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string(bytes.size()) + '.';
    const std::size_t bits = bytes.size() * 8;
    // Example: the single byte 0x01 gives digit 1 then digit 0, so the text is "1.A.".
    for (std::size_t start = 0; start < bits; start += 6) {
        int digit = 0;
        // The last digit may have fewer than six bits; its missing high bits stay zero.
        for (std::size_t bit = start; bit < start + 6 && bit < bits; ++bit) {
            digit |= ((static_cast<unsigned char>(bytes[bit / 8]) >> (bit % 8)) & 1) << (bit - start);
        }
        text += alphabet[digit];
    }
    return text;
}

} // namespace

void LilvHostedOmbrelo::restoreStateBlock(const std::string& block)
{
    // Null when the plug-in offers no state interface, which is reported below.
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(_instance.get(), LV2_STATE__interface));
    if (state == nullptr) {
        throw std::runtime_error("the plug-in has no state interface");
    }
    struct Property {
        LV2_URID key;
        LV2_URID type;
        std::string value; // with its NUL
    };
    // The key is the plug-in's URI followed by ":StateString"; the block gets a NUL before
    // encoding so the encoded bytes include it, and the text gets its own NUL next.
    Property saved{_urids.map((lilv_node_as_uri(lilv_plugin_get_uri(_plugin)) + std::string(":StateString")).c_str()),
                   _urids.map(LV2_ATOM__String), juceBase64(block + '\0')};
    saved.value += '\0';
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                                    std::uint32_t* type, std::uint32_t* flags) -> const void* {
        // Answers only the one saved key; any other key gets null, meaning no such property.
        const auto& property = *static_cast<const Property*>(handle);
        if (key != property.key) {
            return nullptr;
        }
        *size = property.value.size();
        *type = property.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return property.value.data();
    };
    const LV2_State_Status status =
        state->restore(lilv_instance_get_handle(_instance.get()), retrieve, &saved, 0, _features.data());
    if (status != LV2_STATE_SUCCESS) {
        throw std::runtime_error("the plug-in did not restore the state");
    }
}

void LilvHostedOmbrelo::runBlock()
{
    // Both scopes count only while the instance runs, on this thread.
    const ombrelo_test::AllocationScope allocations;
    const ombrelo_test::LockScope locks;
    lilv_instance_run(_instance.get(), static_cast<std::uint32_t>(_blockSize));
    _lastRunAllocations = allocations.count();
    _lastRunLocks = locks.count();
    // Computed exactly as offerBuffers does, so the check covers the same bytes that were filled.
    const std::size_t room = _outputRoom != 0 ? std::min(_outputRoom, atomBufferBytes) : atomBufferBytes;
    _wroteBeyondRoom = false;
    for (const auto& buffer : _atomOutputs) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
        // Any byte past the room that no longer holds the pattern means the plug-in wrote beyond
        // the offered space.
        _wroteBeyondRoom = _wroteBeyondRoom ||
                           std::any_of(bytes + room, bytes + atomBufferBytes, [](std::uint8_t b) { return b != untouched; });
    }
    readOutput();
}

std::vector<LilvHostedOmbrelo::Preset> LilvHostedOmbrelo::presets() const
{
    std::vector<Preset> found;
    Node presetClass(lilv_new_uri(_world.get(), LV2_PRESETS__Preset));
    Node labelKey(lilv_new_uri(_world.get(), "http://www.w3.org/2000/01/rdf-schema#label"));
    // All resources in the world that are presets related to this plug-in.
    LilvNodes* related = lilv_plugin_get_related(_plugin, presetClass.node);
    LILV_FOREACH (nodes, it, related) {
        const LilvNode* preset = lilv_nodes_get(related, it);
        Node label(lilv_world_get(_world.get(), preset, labelKey.node, nullptr));
        found.push_back({lilv_node_as_uri(preset), label.node != nullptr ? lilv_node_as_string(label.node) : ""});
    }
    lilv_nodes_free(related);
    return found;
}

void LilvHostedOmbrelo::loadPreset(const std::string& uri)
{
    Node preset(lilv_new_uri(_world.get(), uri.c_str()));
    // The preset's own data is loaded into the world before lilv builds a state from it.
    lilv_world_load_resource(_world.get(), preset.node);
    LilvState* state = lilv_state_new_from_world(_world.get(), _urids.mapFeature(), preset.node);
    if (state == nullptr) {
        throw std::runtime_error("lilv found no state for the preset " + uri);
    }
    lilv_state_restore(state, _instance.get(), nullptr, nullptr, 0, _features.data());
    lilv_state_free(state);
}

std::vector<std::vector<float>> LilvHostedOmbrelo::render(const std::vector<std::vector<float>>& input)
{
    // One vector is needed per audio input, in port order.
    if (input.size() != _audioInputs.size()) {
        throw std::runtime_error("the plug-in has " + std::to_string(_audioInputs.size()) + " audio inputs");
    }
    // The length comes from the first input channel.
    const std::size_t length = input.empty() ? 0 : input.front().size();
    const auto block = static_cast<std::size_t>(_blockSize);
    std::vector<std::vector<float>> output(_audioOutputs.size());
    for (std::size_t start = 0; start < length; start += block) {
        // Example: 1200 frames in 512-frame blocks run as 512, 512 and 176; the instance still
        // runs a full block, the 336 frames after the input stay silent, and only 176 output
        // frames are kept.
        const std::size_t frames = std::min(block, length - start);
        offerBuffers();
        for (std::size_t channel = 0; channel < input.size(); ++channel) {
            // Copied after offerBuffers has zeroed the buffers, so frames past `frames` stay
            // silent.
            std::copy_n(input[channel].begin() + static_cast<std::ptrdiff_t>(start), frames,
                        _audio[_audioInputs[channel]].begin());
        }
        runBlock();
        for (std::size_t channel = 0; channel < output.size(); ++channel) {
            const auto& produced = _audio[_audioOutputs[channel]];
            // Only the frames that had input are appended, so each output is exactly as long as
            // the input.
            output[channel].insert(output[channel].end(), produced.begin(),
                                   produced.begin() + static_cast<std::ptrdiff_t>(frames));
        }
    }
    return output;
}

void LilvHostedOmbrelo::readOutput()
{
    const LV2_URID sequence = _urids.map(LV2_ATOM__Sequence);
    const LV2_URID object = _urids.map(LV2_ATOM__Object);
    const LV2_URID set = _urids.map(LV2_PATCH__Set);
    const LV2_URID property = _urids.map(LV2_PATCH__property);
    const LV2_URID value = _urids.map(LV2_PATCH__value);
    const LV2_URID urid = _urids.map(LV2_ATOM__URID);
    const LV2_URID floatType = _urids.map(LV2_ATOM__Float);
    for (auto& buffer : _atomOutputs) {
        const auto* atoms = reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());
        // offerBuffers left a Chunk header here, so any other type means no sequence was written.
        if (atoms->atom.type != sequence) {
            continue; // the plug-in wrote nothing there
        }
        LV2_ATOM_SEQUENCE_FOREACH (atoms, event) {
            if (event->body.type != object) {
                continue;
            }
            const auto* message = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (message->body.otype != set) {
                continue;
            }
            const LV2_Atom* key = nullptr;
            const LV2_Atom* number = nullptr;
            lv2_atom_object_get(message, property, &key, value, &number, 0);
            // Only a Set whose property is a URID and whose value is a float is recorded; anything
            // else is skipped.
            if (key == nullptr || key->type != urid || number == nullptr || number->type != floatType) {
                continue;
            }
            // A later Set of the same parameter overwrites an earlier one, across blocks, until
            // forgetAnnounced.
            _announced[_urids.unmap(reinterpret_cast<const LV2_Atom_URID*>(key)->body)] =
                reinterpret_cast<const LV2_Atom_Float*>(number)->body;
        }
    }
}

} // namespace ombrelo_lilv
