/*
 * Adapts ombrelo_render::AUClient to the HostedOmbrelo interface. The constructor loads the client
 * from a library path, and prepare passes the sample rate and maximum block size to the client's
 * initialize. Parameters are named in both directions: a name is resolved through find, and values
 * are scaled between the normalised range and the client's 0 to maxValue. process renders two
 * channels in place. idle, pluginState and restorePluginState forward straight to the client.
 */
#include "StandInOmbrelo.h"

#include <stdexcept>

namespace ombrelo_e2e {

StandInOmbrelo::StandInOmbrelo(const std::string& libraryPath)
    : _client(std::make_unique<ombrelo_render::AUClient>(libraryPath))
{
}

void StandInOmbrelo::prepare(double sampleRate, int maximumBlockSize)
{
    _client->initialize(sampleRate, static_cast<std::uint32_t>(maximumBlockSize));
}

const ombrelo_render::ParameterDescription& StandInOmbrelo::find(const std::string& name) const
{
    const auto* description = _client->findParameter(name);
    // An unknown name throws here, with the format's name in the message, so setParameter and
    // parameter never dereference a missing description.
    if (description == nullptr) throw std::runtime_error(formatName() + " has no parameter " + name);
    return *description;
}

// The stand-in's values run from 0 to maxValue (the last step of a choice).
void StandInOmbrelo::setParameter(const std::string& name, float normalised)
{
    const auto& description = find(name);
    // A parameter with maxValue 4 set to 0.5 receives 2.0.
    _client->setParameter(description.id, normalised * description.info.maxValue);
}

float StandInOmbrelo::parameter(const std::string& name) const
{
    const auto& description = find(name);
    // This is the inverse of setParameter: a value of 2.0 with maxValue 4 reads back as 0.5.
    return _client->parameter(description.id) / description.info.maxValue;
}

void StandInOmbrelo::process(float* left, float* right, int frames)
{
    // The same two buffers serve as inputs and outputs, so the client renders in place and the
    // caller's arrays hold the result.
    float* channels[] = {left, right};
    // Value-initialised, so every field not set below is zero.
    VESK_AURenderBlock block{};
    block.numFrames = static_cast<std::uint32_t>(frames);
    block.numInputChannels = 2;
    block.inputs = channels;
    block.numOutputChannels = 2;
    block.outputs = channels;
    _client->render(block);
}

void StandInOmbrelo::idle() { _client->idle(); }

std::vector<std::uint8_t> StandInOmbrelo::pluginState() { return _client->state(); }

void StandInOmbrelo::restorePluginState(const std::vector<std::uint8_t>& block) { _client->restoreState(block); }

} // namespace ombrelo_e2e
