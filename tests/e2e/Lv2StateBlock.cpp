/*
 * Finds the quoted StateString literal in a preset's text. It either decodes that literal from
 * JUCE's base64, or splices a newly encoded block in its place and leaves the rest of the text
 * untouched. Both directions locate the literal the same way and throw when it is missing.
 */
#include "Lv2StateBlock.h"

#include <stdexcept>

namespace ombrelo_e2e {

namespace {

struct Literal {
    // begin is the index just after the opening quote and end that of the closing one, so
    // substring(begin, end) is exactly the content.
    int begin, end; // the characters between the quotes
};

// JUCE's base64 has no quote or backslash, so the literal is a plain "...".
Literal findStateLiteral(const juce::String& text, const juce::String& pluginUri)
{
    const int property = text.indexOf("<" + pluginUri + ":StateString>");
    // Each step passes -1 on when the one before failed, so any miss ends in the single throw
    // below.
    const int open = property < 0 ? -1 : text.indexOfChar(property, '"');
    const int close = open < 0 ? -1 : text.indexOfChar(open + 1, '"');
    if (close < 0) throw std::runtime_error("LV2 state: no StateString property");
    return {open + 1, close};
}

} // namespace

std::vector<std::uint8_t> pluginBlockFromLv2HostState(const juce::MemoryBlock& hostState, const juce::String& pluginUri)
{
    const juce::String text = hostState.toString();
    const Literal literal = findStateLiteral(text, pluginUri);
    juce::MemoryBlock block;
    // A decoding failure throws rather than returning a partial block.
    if (!block.fromBase64Encoding(text.substring(literal.begin, literal.end)))
        throw std::runtime_error("LV2 state: StateString is not JUCE's base64");
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    return {bytes, bytes + block.getSize()};
}

juce::MemoryBlock lv2HostStateForPluginBlock(const juce::MemoryBlock& hostState, const juce::String& pluginUri,
                                             const std::vector<std::uint8_t>& block)
{
    const juce::String text = hostState.toString();
    const Literal literal = findStateLiteral(text, pluginUri);
    const juce::String encoded = juce::MemoryBlock(block.data(), block.size()).toBase64Encoding();
    const juce::String replaced = text.substring(0, literal.begin) + encoded + text.substring(literal.end);
    // The byte count is the UTF-8 length without the terminating null.
    return {replaced.toRawUTF8(), replaced.getNumBytesAsUTF8()};
}

} // namespace ombrelo_e2e
