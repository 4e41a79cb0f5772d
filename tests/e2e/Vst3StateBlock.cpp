/*
 * Moves a plug-in's own state block into and out of the binary XML that JUCE's VST3 hosting saves.
 * Reading parses that XML, base64-decodes the text of the IComponent child into the component
 * stream, and cuts off the wrapper's trailer when the stream ends in the magic text. Writing
 * builds a VST3PluginState element holding the bare block as the IComponent stream, with no
 * trailer. The shared element name keeps both directions in agreement.
 */
#include "Vst3StateBlock.h"

#include <cstring>
#include <stdexcept>

namespace ombrelo_e2e {

namespace {

constexpr const char* componentElement = "IComponent";
constexpr const char* privateDataMagic = "JUCEPrivateData";

// The wrapper's trailer: [block][int64 0][private data][int64 private size][magic].
std::size_t pluginBlockSize(const std::uint8_t* data, std::size_t size)
{
    const std::size_t magicSize = std::strlen(privateDataMagic);
    // Too short to hold the magic and both int64 fields, so there can be no trailer; the whole
    // stream is the block.
    if (size < magicSize + 2 * sizeof(std::int64_t)) return size;
    // Without the magic at the very end, the stream is taken as the bare block.
    if (std::memcmp(data + size - magicSize, privateDataMagic, magicSize) != 0) return size;
    std::uint64_t privateSize = 0;
    std::memcpy(&privateSize, data + size - magicSize - sizeof privateSize, sizeof privateSize);
    // The size is stored little-endian; this converts it on a big-endian machine.
    privateSize = juce::ByteOrder::swapIfBigEndian(privateSize);
    const std::size_t trailer = magicSize + 2 * sizeof(std::int64_t);
    // Checked before subtracting, so a corrupt size cannot wrap around. Example: a 100-byte
    // stream, a 15-byte magic (trailer 31) and a private size of 9 give a 60-byte block.
    if (privateSize > size - trailer) throw std::runtime_error("VST3 state: private data larger than the stream");
    return size - trailer - static_cast<std::size_t>(privateSize);
}

} // namespace

std::vector<std::uint8_t> pluginBlockFromVst3HostState(const juce::MemoryBlock& hostState)
{
    // getXmlFromBinary yields null for anything not in JUCE's binary XML form, which becomes the
    // error below.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr) throw std::runtime_error("VST3 state: not JUCE's host XML");
    const auto* component = xml->getChildByName(componentElement);
    juce::MemoryBlock stream;
    if (component == nullptr || !stream.fromBase64Encoding(component->getAllSubText()))
        throw std::runtime_error("VST3 state: no component stream");
    const auto* bytes = static_cast<const std::uint8_t*>(stream.getData());
    // Only the leading plug-in block is copied; the trailer, if any, is dropped.
    return {bytes, bytes + pluginBlockSize(bytes, stream.getSize())};
}

juce::MemoryBlock vst3HostStateForPluginBlock(const std::vector<std::uint8_t>& block)
{
    juce::XmlElement xml("VST3PluginState");
    const juce::MemoryBlock stream(block.data(), block.size());
    xml.createNewChildElement(componentElement)->addTextElement(stream.toBase64Encoding());
    juce::MemoryBlock hostState;
    // The binary form written here is the one getXmlFromBinary reads, so a block put in comes back
    // out unchanged.
    juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    return hostState;
}

} // namespace ombrelo_e2e
