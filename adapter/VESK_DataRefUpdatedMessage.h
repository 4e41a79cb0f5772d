#pragma once
// Posted to the processor's data-reference listener when a file has been loaded into a
// data reference; JUCE delivers it on the message thread and deletes it afterwards.
#include <juce_events/juce_events.h>

#include <utility>

namespace VESK {

class DataRefUpdatedMessage : public juce::Message {
public:
    DataRefUpdatedMessage(juce::String id_, juce::String fileName_) : id(std::move(id_)), fileName(std::move(fileName_)) {}

    const juce::String id;
    const juce::String fileName;
};

} // namespace VESK
