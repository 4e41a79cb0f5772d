// Data references: the loader thread "fileLoadAndDealloc" and the data references the
// description declares.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <exception>
#include <iostream>
#include <string>

#include "VESK_BinaryData.h"
#include "VESK_DataRefUpdatedMessage.h"
#include "VESK_JuceAudioProcessor.h"

namespace VESK {

namespace {

// Every buffer handed to the runtime is one of these arrays.
void freeBuffer(char* data) { delete[] reinterpret_cast<float*>(data); }

// Frames decoded between two looks at the exit request: a few milliseconds of work for any
// format, so a load that teardown interrupts ends well within the stop time.
constexpr int DecodePieceFrames = 1 << 16;

} // namespace

void JuceAudioProcessor::run()
{
    while (!threadShouldExit()) {
        std::pair<juce::String, juce::File> request;
        // Requests still queued at teardown are dropped.
        while (!threadShouldExit() && _loadQueue->try_dequeue(request)) {
            std::unique_ptr<juce::AudioFormatReader> reader(_formatManager.createReaderFor(request.second));
            loadDataRef(request.first, request.second.getFileName(), std::move(reader));
        }
        char* released = nullptr;
        while (_deallocQueue->try_dequeue(released)) {
            if (released != nullptr) {
                freeBuffer(released);
            }
        }
        wait(500);
    }
}

void JuceAudioProcessor::stopLoader()
{
    // Never killed: a forced end unwinds through the loader's catch (...) and aborts the
    // process. It ends by itself within one decoded piece, well inside 200 ms.
    stopThread(-1);
    // Hosts stop calling blocks before destroying the processor, so nothing pushes now.
    _releaseTarget->store(nullptr, std::memory_order_release);
    char* released = nullptr;
    while (_deallocQueue->try_dequeue(released)) {
        if (released != nullptr) {
            freeBuffer(released);
        }
    }
}

void JuceAudioProcessor::loadDataRef(const juce::String& id, const juce::File& file)
{
    _loadQueue->enqueue(std::make_pair(id, file));
    notify();
}

void JuceAudioProcessor::addDataRefListener(juce::MessageListener* listener)
{
    const std::lock_guard<std::mutex> lock(_dataRefMutex);
    _dataRefListener = listener;
}

juce::String JuceAudioProcessor::loadedDataRefFile(const juce::String& id)
{
    const std::lock_guard<std::mutex> lock(_dataRefMutex);
    const auto found = _dataRefFiles.find(id);
    return found != _dataRefFiles.end() ? found->second : juce::String();
}

void JuceAudioProcessor::loadDeclaredDataRefs(const json& description, const BinaryData& data)
{
    try {
        if (!description.is_object() || !description.contains("externalDataRefs")) {
            return;
        }
        const json& refs = description.at("externalDataRefs");
        if (!refs.is_array()) {
            return;
        }
        for (const json& ref : refs) {
            if (!ref.is_object() || !ref.contains("file") || !ref.contains("id")) {
                continue;
            }
            const std::string file = ref.at("file").get<std::string>();
            const std::string id = ref.at("id").get<std::string>();
            BinaryDataEntry entry;
            if (!data.get(file, entry) || entry.size == 0) {
                continue;
            }
            // The reader decodes from the embedded bytes in place, before construction ends.
            auto stream = std::make_unique<juce::MemoryInputStream>(entry.data, static_cast<std::size_t>(entry.size),
                                                                    false);
            std::unique_ptr<juce::AudioFormatReader> reader(_formatManager.createReaderFor(std::move(stream)));
            loadDataRef(juce::String::fromUTF8(id.c_str()), juce::String::fromUTF8(file.c_str()), std::move(reader));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

void JuceAudioProcessor::loadDataRef(const juce::String& id, const juce::String& fileName,
                                     std::unique_ptr<juce::AudioFormatReader> reader)
{
    if (reader == nullptr) {
        return;
    }
    try {
        const int channels = static_cast<int>(reader->numChannels);
        // Lengths beyond a 32-bit sample count are not supported.
        if (channels <= 0 || reader->lengthInSamples < 0 || reader->lengthInSamples > INT_MAX) {
            return;
        }
        const int frames = static_cast<int>(reader->lengthInSamples);
        const std::size_t stride = static_cast<std::size_t>(channels);
        const std::size_t values = static_cast<std::size_t>(frames) * stride;
        std::unique_ptr<float[]> interleaved(new float[values]);
        // Piece by piece, so that teardown can stop a long decode between two pieces; an
        // abandoned load hands nothing over.
        juce::AudioBuffer<float> piece(channels, std::min(frames, DecodePieceFrames));
        for (int start = 0, count = 0; start < frames; start += count) {
            if (threadShouldExit()) {
                return;
            }
            count = std::min(DecodePieceFrames, frames - start);
            if (!reader->read(&piece, 0, count, start, true, true)) {
                return;
            }
            float* destination = interleaved.get() + static_cast<std::size_t>(start) * stride;
            for (int c = 0; c < channels; ++c) {
                const float* source = piece.getReadPointer(c);
                for (int f = 0; f < count; ++f) {
                    destination[static_cast<std::size_t>(f) * stride + static_cast<std::size_t>(c)] = source[f];
                }
            }
        }
        DataType type;
        type.type = DataType::Float32AudioBuffer;
        type.channels = static_cast<std::uint64_t>(channels);
        type.samplerate = reader->sampleRate;

        // Runs on the audio thread, or on the thread tearing the core object down once the
        // processor's queue is closed: only a push, or the free itself then.
        auto release = [target = _releaseTarget](const char*, char* data) {
            DeallocQueue* queue = target->load(std::memory_order_acquire);
            if (queue != nullptr) {
                queue->enqueue(data);
            } else if (data != nullptr) {
                freeBuffer(data);
            }
        };

        const std::lock_guard<std::mutex> lock(_dataRefMutex);
        // A buffer the runtime refuses stays ours and goes with `interleaved`.
        if (_core.setExternalData(id.toRawUTF8(), reinterpret_cast<char*>(interleaved.get()),
                                  values * sizeof(float), type, std::move(release))) {
            (void)interleaved.release();
        }
        _dataRefFiles[id] = fileName;
        if (_dataRefListener != nullptr) {
            _dataRefListener->postMessage(new DataRefUpdatedMessage(id, fileName));
        }
    } catch (...) {
        // Loading fails silently.
    }
}

} // namespace VESK
