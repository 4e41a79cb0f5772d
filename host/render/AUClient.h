#pragma once
// A host's view of the Audio Unit stand-in: the library loaded with dlopen, one
// instance opened through VESK_Plugin_AUFactory, and its operations by selector.
#include "VESK_AUHost.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ombrelo_render {

// A failure the user can act on; main prints its text and exits non-zero.
class RenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParameterDescription {
    std::uint32_t id = 0;
    std::string name;
    VESK_AUParameterInfo info{};
};

class AUClient {
public:
    // Loads the library and opens one instance; throws RenderError.
    explicit AUClient(const std::string& libraryPath);
    ~AUClient();
    AUClient(const AUClient&) = delete;
    AUClient& operator=(const AUClient&) = delete;

    void initialize(double sampleRate, std::uint32_t maximumFrames);
    void render(VESK_AURenderBlock& block);
    // Delivers the plug-in's pending messages, as a host's main loop would.
    void idle();

    const std::vector<ParameterDescription>& parameters() const { return _parameters; }
    const ParameterDescription* findParameter(const std::string& name) const;
    float parameter(std::uint32_t id) const;
    void setParameter(std::uint32_t id, float value);
    std::string textForValue(std::uint32_t id, float value) const;
    float valueForText(std::uint32_t id, const std::string& text) const;

    // The plug-in's state block, as the class info carries it.
    std::vector<std::uint8_t> state() const;
    // Throws RenderError when the plug-in refuses the block; nothing is restored then.
    void restoreState(const std::vector<std::uint8_t>& state);

private:
    template <typename Proc>
    Proc proc(std::int16_t selector) const;
    void check(VESK_AUStatus status, const std::string& what) const;

    void* _library = nullptr;
    VESK_AUPlugInInterface* _component = nullptr;
    std::vector<ParameterDescription> _parameters;
};

const char* statusText(VESK_AUStatus status);

} // namespace ombrelo_render
