/*
 * Declares the HostedOmbrelo implementation that drives the plug-in through
 * ombrelo_render::AUClient. It is built from a library path, owns its client through a unique_ptr,
 * and resolves parameter names through the private find.
 */
#pragma once
// The Audio Unit stand-in, loaded with dlopen and opened through VESK_Plugin_AUFactory.
#include "AUClient.h"
#include "HostedOmbrelo.h"

#include <memory>

namespace ombrelo_e2e {

class StandInOmbrelo : public HostedOmbrelo {
public:
    explicit StandInOmbrelo(const std::string& libraryPath);

    std::string formatName() const override { return "Audio Unit stand-in"; }
    void prepare(double sampleRate, int maximumBlockSize) override;
    void setParameter(const std::string& name, float normalised) override;
    float parameter(const std::string& name) const override;
    void process(float* left, float* right, int frames) override;
    void idle() override;
    std::vector<std::uint8_t> pluginState() override;
    void restorePluginState(const std::vector<std::uint8_t>& block) override;

private:
    const ombrelo_render::ParameterDescription& find(const std::string& name) const;

    // Sole owner of the client; the unique_ptr makes instances non-copyable.
    std::unique_ptr<ombrelo_render::AUClient> _client;
};

} // namespace ombrelo_e2e
