/*
 * Loads the VST3 or LV2 through JUCE's plug-in format classes and adapts the instance to
 * HostedOmbrelo. The constructor finds the plug-in's description and creates the instance. prepare
 * must come before process: it sets rate and block size, sizes the MIDI buffer and checks for two
 * channels each way. Parameters are looked up by name on every call. State passes through the
 * format's host blob, which the Vst3StateBlock and Lv2StateBlock helpers unwrap or rewrap around
 * the plug-in's own block.
 */
#include "JuceHostedOmbrelo.h"

#include "Lv2StateBlock.h"
#include "Vst3StateBlock.h"

#include <stdexcept>

namespace ombrelo_e2e {

namespace {

std::unique_ptr<juce::AudioPluginFormat> makeFormat(JuceHostedOmbrelo::Format format)
{
    // Any format other than vst3 yields the LV2 format.
    if (format == JuceHostedOmbrelo::Format::vst3) return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

} // namespace

JuceHostedOmbrelo::JuceHostedOmbrelo(Format format, const juce::File& bundle, const juce::String& lv2Uri,
                                     double sampleRate, int maximumBlockSize)
    : _format(format), _lv2Uri(lv2Uri), _pluginFormat(makeFormat(format))
{
    const juce::String path = bundle.getFullPathName();
    juce::OwnedArray<juce::PluginDescription> types;
    if (format == Format::vst3) {
        // For a VST3 the bundle path itself identifies the plug-in.
        _pluginFormat->findAllTypesForFile(types, path);
    } else {
        // LV2 hosts know plug-ins by URI, from the bundles in the folders they were told to search.
        _pluginFormat->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()),
                                             false, false);
        // After the search the URI, not a file path, is what the LV2 format looks the plug-in up
        // by.
        _pluginFormat->findAllTypesForFile(types, lv2Uri);
    }
    if (types.isEmpty()) throw std::runtime_error(formatName() + ": no plug-in found in " + path.toStdString());
    juce::String error;
    // Only the first description found is used; the rate and block size here are the
    // constructor's, and prepare may set others later.
    _instance = _pluginFormat->createInstanceFromDescription(*types[0], sampleRate, maximumBlockSize, error);
    if (_instance == nullptr)
        throw std::runtime_error(formatName() + ": cannot create " + path.toStdString() + ": " + error.toStdString());
}

JuceHostedOmbrelo::~JuceHostedOmbrelo()
{
    // Deactivates first, as a host does before unloading; members then go in reverse order, so the
    // instance is destroyed before the format that made it.
    if (_instance != nullptr) _instance->releaseResources();
}

std::string JuceHostedOmbrelo::formatName() const { return _format == Format::vst3 ? "VST3" : "LV2"; }

void JuceHostedOmbrelo::prepare(double sampleRate, int maximumBlockSize)
{
    _instance->setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
    _instance->prepareToPlay(sampleRate, maximumBlockSize);
    // Read after prepareToPlay, so the counts are those of the layout the instance actually uses.
    if (_instance->getTotalNumInputChannels() != 2 || _instance->getTotalNumOutputChannels() != 2)
        throw std::runtime_error(formatName() + ": not stereo in and out (" +
                                 std::to_string(_instance->getTotalNumInputChannels()) + " in, " +
                                 std::to_string(_instance->getTotalNumOutputChannels()) + " out)");
    // Reserves room once, so the per-block buffer need not grow while processing.
    _midi.ensureSize(1024);
}

juce::AudioProcessorParameter& JuceHostedOmbrelo::find(const std::string& name) const
{
    // A linear search on every call, where the first name that matches wins; names are read at
    // most 256 characters long, so a longer name never matches.
    for (auto* parameter : _instance->getParameters())
        if (parameter->getName(256).toStdString() == name) return *parameter;
    throw std::runtime_error(formatName() + " has no parameter " + name);
}

// What a host does for an automation point or a control it owns.
void JuceHostedOmbrelo::setParameter(const std::string& name, float normalised) { find(name).setValue(normalised); }

// getValue returns the normalised value the instance holds.
float JuceHostedOmbrelo::parameter(const std::string& name) const { return find(name).getValue(); }

void JuceHostedOmbrelo::process(float* left, float* right, int frames)
{
    float* channels[] = {left, right};
    // The buffer refers to the caller's two arrays, so processBlock writes its output over the
    // input in place.
    juce::AudioBuffer<float> buffer(channels, 2, frames);
    // Cleared each block so no event is ever passed in, including any the plug-in left in it last
    // time.
    _midi.clear();
    _instance->processBlock(buffer, _midi);
}

// Runs the message loop for about a millisecond, delivering whatever the plug-in queued.
void JuceHostedOmbrelo::idle() { juce::MessageManager::getInstance()->runDispatchLoopUntil(1); }

std::vector<std::uint8_t> JuceHostedOmbrelo::pluginState()
{
    juce::MemoryBlock hostState;
    _instance->getStateInformation(hostState);
    if (_format == Format::vst3) return pluginBlockFromVst3HostState(hostState);
    return pluginBlockFromLv2HostState(hostState, _lv2Uri);
}

void JuceHostedOmbrelo::restorePluginState(const std::vector<std::uint8_t>& block)
{
    juce::MemoryBlock hostState;
    if (_format == Format::vst3) {
        hostState = vst3HostStateForPluginBlock(block);
    } else {
        juce::MemoryBlock own;
        _instance->getStateInformation(own);
        // The LV2 preset starts from one this same instance just saved, so only the StateString
        // literal differs from what this host writes itself.
        hostState = lv2HostStateForPluginBlock(own, _lv2Uri, block);
    }
    _instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
}

} // namespace ombrelo_e2e
