#pragma once
// The built LV2 bundle, instantiated through Debian's lilv by a plain host of our own: it maps
// URIDs, gives the options the plug-in needs, connects every port, activates, runs blocks of
// silence or of given audio and deactivates, restores a state when asked, and reads the
// patch:Set messages the plug-in writes to its output port; it sends patch:Set and patch:Get
// messages, loads the bundle's presets, and counts what a run allocates and locks on its
// thread. Unlike JUCE's LV2 hosting it
// restores no state when it activates the plug-in, so what it hears is what the plug-in says
// of its own accord. Only the given bundle is loaded, whatever else the machine has installed.
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ombrelo_lilv {

// URIDs for any thread: the plug-in maps from its own threads as well as from run().
class UridMap {
public:
    UridMap();

    LV2_URID map(const char* uri);
    std::string unmap(LV2_URID urid);

    LV2_URID_Map* mapFeature() { return &_map; }
    LV2_URID_Unmap* unmapFeature() { return &_unmap; }

private:
    std::mutex _mutex;
    std::map<std::string, LV2_URID> _ids;
    std::deque<std::string> _uris; // index = URID - 1
    LV2_URID_Map _map;
    LV2_URID_Unmap _unmap;
};

class LilvHostedOmbrelo {
public:
    // `bundle`: the .lv2 directory, absolute; `uri`: the plug-in's URI in it. Throws
    // std::runtime_error when the bundle does not hold the plug-in or it cannot be instantiated.
    LilvHostedOmbrelo(const std::string& bundle, const std::string& uri, double sampleRate, int blockSize);
    ~LilvHostedOmbrelo();
    LilvHostedOmbrelo(const LilvHostedOmbrelo&) = delete;
    LilvHostedOmbrelo& operator=(const LilvHostedOmbrelo&) = delete;

    struct Parameter {
        std::string label;
        float defaultValue;
    };
    // The parameters the description lists as patch:writable, by URI, with their rdfs:label and
    // lv2:default.
    std::map<std::string, Parameter> writableParameters() const;

    // The input control port with the lv2:enabled designation: 1 runs, 0 bypasses.
    void setEnabled(float value);

    void activate();
    void deactivate();
    // One block of silence; what the plug-in wrote to its output port is kept.
    void run();
    // The input, one vector per audio input, in blocks (the last one filled with silence);
    // returns the audio outputs, as long as the input.
    std::vector<std::vector<float>> render(const std::vector<std::vector<float>>& input);

    // Restores a state block of the plug-in's own format through the LV2 state interface, as a
    // host does when it loads a project: the one property JUCE's wrapper saves, the block's
    // size, a dot and JUCE's base64 of the block (with its closing NUL).
    void restoreStateBlock(const std::string& block);

    // The last value each parameter was set to in a patch:Set the plug-in wrote, by URI.
    const std::map<std::string, float>& announced() const { return _announced; }
    void forgetAnnounced() { _announced.clear(); }

    // Messages for the next block's input, in this order: a patch:Set of a parameter (by URI,
    // its plain value), a patch:Get of every value, or of one parameter's; a Get as an
    // atom:Blank, as older hosts forge it, or as an atom:Object.
    void sendSet(const std::string& parameter, float value);
    void sendGet(bool blank = false);
    void sendGet(const std::string& parameter, bool blank = false);

    // The bytes of each output buffer the next blocks offer, the atom's header included (the
    // whole buffer when not set), and whether the plug-in wrote beyond them in the last block.
    // The size the host writes in the atom leaves the header out, or, as some hosts write it,
    // counts it too.
    void offerOutputRoom(std::size_t bytes, bool sizeCountsHeader = false)
    {
        _outputRoom = bytes;
        _sizeCountsHeader = sizeCountsHeader;
    }
    bool wroteBeyondOutputRoom() const { return _wroteBeyondRoom; }

    // The allocations and the mutex locks the plug-in's last run made on the calling thread.
    std::size_t lastRunAllocations() const { return _lastRunAllocations; }
    std::size_t lastRunLocks() const { return _lastRunLocks; }

    struct Preset {
        std::string uri;
        std::string label;
    };
    // The presets the loaded bundle lists for the plug-in, with their rdfs:label.
    std::vector<Preset> presets() const;
    // Applies a listed preset's state through the LV2 state interface, as a host's preset menu does.
    void loadPreset(const std::string& uri);

private:
    // Every port's buffer as a block begins: silent audio, empty input sequences.
    void offerBuffers();
    void runBlock();
    void readOutput();

    struct Message {
        LV2_URID type;     // patch:Set or patch:Get
        LV2_URID property; // 0: none
        float value;       // for a patch:Set
        bool blank;        // forged as an atom:Blank
    };

    int _blockSize;
    UridMap _urids;
    struct WorldDeleter {
        void operator()(LilvWorld* world) const { lilv_world_free(world); }
    };
    struct InstanceDeleter {
        void operator()(LilvInstance* instance) const { lilv_instance_free(instance); }
    };
    // The instance goes before the world, which its description's nodes belong to.
    std::unique_ptr<LilvWorld, WorldDeleter> _world;
    const LilvPlugin* _plugin = nullptr;
    std::unique_ptr<LilvInstance, InstanceDeleter> _instance;
    bool _active = false;

    std::int32_t _maxBlockLength;
    float _sampleRateOption;
    std::vector<LV2_Options_Option> _options;
    std::vector<LV2_Feature> _featureStore;
    std::vector<const LV2_Feature*> _features;

    std::vector<std::vector<float>> _audio;
    std::vector<std::size_t> _audioInputs; // indices into _audio, in port order
    std::vector<std::size_t> _audioOutputs;
    std::vector<float> _controls;
    std::vector<std::vector<std::uint64_t>> _atomInputs;  // 8-byte aligned, as atoms must be
    std::vector<std::vector<std::uint64_t>> _atomOutputs;
    std::size_t _enabledPort;
    std::map<std::string, float> _announced;
    std::vector<Message> _messages;
    LV2_Atom_Forge _forge;
    std::size_t _outputRoom = 0; // 0: the whole buffer
    bool _sizeCountsHeader = false;
    bool _wroteBeyondRoom = false;
    std::size_t _lastRunAllocations = 0;
    std::size_t _lastRunLocks = 0;
};

} // namespace ombrelo_lilv
