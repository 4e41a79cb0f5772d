#pragma once
// The command line of ombrelo-render.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrelo_render {

// A saved state is a few hundred bytes; a larger file is not one.
constexpr std::size_t kMostStateBytes = 1 << 20;

struct RenderOptions {
    std::string input;  // empty: the built-in bass phrase
    std::string output; // empty: a name made from the input's
    std::vector<std::pair<std::string, std::string>> settings; // --set NAME=VALUE, in order
    std::uint32_t blockSize = 512;
    std::string loadState;
    std::string saveState;
    bool help = false;
};

// Throws RenderError with a message for the user.
RenderOptions parseOptions(const std::vector<std::string>& arguments);

std::string usage(const std::string& program);

// The output's default name: beside the input, or in the working directory for the phrase.
std::string defaultOutputPath(const std::string& input);

} // namespace ombrelo_render
