#pragma once
// The editor's calls into the processor's file-loading road. The processor may not offer that
// road (addDataRefListener, loadedDataRefFile, loadDataRef with a file); without it the editor
// shows no file names and loads nothing, and these calls become the real ones once it exists.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <type_traits>
#include <utility>

namespace VESK {
namespace editor_detail {

template <typename P, typename = void>
struct HasDataRefRoad : std::false_type {};

template <typename P>
struct HasDataRefRoad<
    P, std::void_t<decltype(std::declval<P&>().addDataRefListener(std::declval<juce::MessageListener*>())),
                   decltype(juce::String(std::declval<P&>().loadedDataRefFile(std::declval<juce::String>()))),
                   decltype(std::declval<P&>().loadDataRef(std::declval<juce::String>(), std::declval<juce::File>()))>>
    : std::true_type {};

template <typename P>
void setDataRefListener(P& processor, juce::MessageListener* listener)
{
    if constexpr (HasDataRefRoad<P>::value) {
        processor.addDataRefListener(listener);
    } else {
        (void)processor;
        (void)listener;
    }
}

template <typename P>
juce::String loadedDataRefFile(P& processor, const juce::String& id)
{
    if constexpr (HasDataRefRoad<P>::value) {
        return processor.loadedDataRefFile(id);
    } else {
        (void)processor;
        (void)id;
        return {};
    }
}

template <typename P>
void loadDataRef(P& processor, const juce::String& id, const juce::File& file)
{
    if constexpr (HasDataRefRoad<P>::value) {
        processor.loadDataRef(id, file);
    } else {
        (void)processor;
        (void)id;
        (void)file;
    }
}

} // namespace editor_detail
} // namespace VESK
