/*
 * Implements the engine's record of one exposed data reference. The constructor and revalidate
 * bind the record to a patcher's DataRef. replaceData installs outside blocks and frees a block
 * the reference owned. The release callback hands back each outside block at most once, tracked
 * through lastData and _lastDataReturned. Type fields are kept in atomics so that publishedType
 * can be read while the audio thread installs data.
 */
#include "VESK_ExternalData.h"

#include <cstdlib>
#include <stdexcept>

namespace VESK {

namespace {

// A null file or tag is stored as an empty String.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

DataRef* requireRef(DataRef* ref)
{
    if (ref == nullptr) {
        throw std::runtime_error("ref must be non null");
    }
    return ref;
}

} // namespace

ExternalDataRef::ExternalDataRef(DataRefIndex index_, DataRef* ref)
    : index(index_), dataRef(requireRef(ref)), name(ref->name), file(orEmpty(ref->file)), tag(orEmpty(ref->tag)),
      lastData(ref->data)
{
    publishType(ref->type);
}

void ExternalDataRef::revalidate(DataRefIndex newIndex, DataRef* ref)
{
    requireRef(ref);
    // If the new reference holds the same block, nothing is released.
    if (lastData != ref->data) {
        releaseLastData();
    }
    index = newIndex;
    dataRef = ref;
    file = String(orEmpty(ref->file));
    tag = String(orEmpty(ref->tag));
    publishType(ref->type);
}

void ExternalDataRef::releaseLastData()
{
    // Releases only when a callback exists, a block is present and it has not gone back yet.
    if (releaseCallback && lastData != nullptr && !_lastDataReturned) {
        // The flag is set before the callback runs, so the block is handed back at most once.
        _lastDataReturned = true;
        releaseCallback(name.c_str(), lastData);
    }
}

void ExternalDataRef::replaceData(char* data, std::size_t size)
{
    if (dataRef == nullptr) {
        throw std::runtime_error("_dataRef must be non null");
    }
    char* old = dataRef->data;
    // The callback receives the outside block it came with, never a block the patcher side
    // put in the reference itself: that one is freed here instead.
    if (lastData != data) {
        releaseLastData();
    }
    // The old block is freed only when the reference owned it and it is not the block being
    // installed, so reinstalling the same pointer keeps it alive.
    if (dataRef->ownsData && old != nullptr && old != data) {
        std::free(old);
    }
    dataRef->size = size;
    dataRef->sizeInBytes = size;
    dataRef->data = data;
    dataRef->ownsData = false;
    // Trace: a new outside block P sets the flag false, because P is now owed back; null sets it
    // true, because nothing is owed. Reinstalling an unreturned lastData leaves the flag false,
    // and reinstalling one already returned makes it owed again.
    if (lastData != data || _lastDataReturned) {
        _lastDataReturned = data == nullptr;
    }
    lastData = data;
}

void ExternalDataRef::updateDataRef(char* data, std::size_t size) { replaceData(data, size); }

void ExternalDataRef::updateDataRef(char* data, std::size_t size, DataRefReleaseCallback callback)
{
    replaceData(data, size);
    // The callback is replaced only after replaceData, so the previous block goes back through the
    // callback it arrived with.
    releaseCallback = std::move(callback);
}

void ExternalDataRef::updateDataRef(char* data, std::size_t size, DataType type, DataRefReleaseCallback callback)
{
    replaceData(data, size);
    setType(type);
    releaseCallback = std::move(callback);
}

void ExternalDataRef::setType(const DataType& type)
{
    if (dataRef == nullptr) {
        throw std::runtime_error("_dataRef must be non null");
    }
    dataRef->type = type;
    publishType(type);
}

void ExternalDataRef::refreshType()
{
    if (dataRef == nullptr) {
        return;
    }
    const DataType& type = dataRef->type;
    // Stores only when a field differs from the published copy.
    if (type.type != _typeCode.load(std::memory_order_relaxed) ||
        type.channels != _channels.load(std::memory_order_relaxed) ||
        type.samplerate != _samplerate.load(std::memory_order_relaxed)) {
        publishType(type);
    }
}

void ExternalDataRef::publishType(const DataType& type)
{
    _typeCode.store(type.type, std::memory_order_relaxed);
    _channels.store(type.channels, std::memory_order_relaxed);
    _samplerate.store(type.samplerate, std::memory_order_relaxed);
}

DataType ExternalDataRef::publishedType() const
{
    DataType type;
    type.type = static_cast<DataType::Type>(_typeCode.load(std::memory_order_relaxed));
    type.channels = _channels.load(std::memory_order_relaxed);
    type.samplerate = _samplerate.load(std::memory_order_relaxed);
    return type;
}

} // namespace VESK
