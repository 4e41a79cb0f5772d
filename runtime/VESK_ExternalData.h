#pragma once
// The engine's side of a patcher's data references: the record of one exposed reference,
// the request that carries new data from any thread to the audio thread, and what a host
// may read about an exposed reference.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "VESK_DataRef.h"
#include "VESK_String.h"
#include "VESK_Types.h"

namespace VESK {

// Receives a block of outside data back: (reference name, data pointer).
using DataRefReleaseCallback = std::function<void(const char*, char*)>;

// The engine's record of one exposed reference, shared between the engine's name table and
// whoever holds it. Bound to the patcher's reference except while a swap rebuilds the table.
struct ExternalDataRef {
    // Throws std::runtime_error "ref must be non null" without a reference.
    ExternalDataRef(DataRefIndex index, DataRef* ref);
    ExternalDataRef(const ExternalDataRef&) = delete;
    ExternalDataRef& operator=(const ExternalDataRef&) = delete;

    // Binds the record to a new patcher's reference. The block installed last goes back
    // through its callback unless the new reference holds that same block.
    // Throws std::runtime_error "ref must be non null" without a reference.
    void revalidate(DataRefIndex newIndex, DataRef* ref);

    // Installs data in the bound reference (null empties it). The block installed before
    // goes back through the callback that came with it, once; a block the patcher side
    // allocated for itself is freed. Throw std::runtime_error "_dataRef must be non null"
    // on an unbound record.
    void updateDataRef(char* data, std::size_t size);
    void updateDataRef(char* data, std::size_t size, DataRefReleaseCallback callback);
    void updateDataRef(char* data, std::size_t size, DataType type, DataRefReleaseCallback callback);

    DataRefIndex index;
    DataRef* dataRef; // not owned; null while unbound
    String name;
    String file;
    String tag;
    char* lastData; // installed last; at creation the patcher's own data
    DataRefReleaseCallback releaseCallback;

    // Engine's helpers.
    bool isBound() const { return dataRef != nullptr; }
    void unbind() { dataRef = nullptr; }
    // Hands the block installed last back through its callback, unless it went back already.
    void releaseLastData();
    // The bound reference's type becomes this one.
    void setType(const DataType& type);
    // Picks up a type that the patcher side set on its reference itself (engine's thread).
    void refreshType();
    // The reference's type as last seen on the engine's thread; safe to read from any thread
    // while the audio thread installs data.
    DataType publishedType() const;
    std::int32_t publishedTypeCode() const { return _typeCode.load(std::memory_order_relaxed); }

private:
    void replaceData(char* data, std::size_t size);
    void publishType(const DataType& type);

    // Whether lastData (outside data) was already handed back, so that a block is released
    // exactly once across swaps, duplicate names and a patcher that replaced it itself.
    bool _lastDataReturned = true;
    std::atomic<std::int32_t> _typeCode{0};
    std::atomic<std::uint64_t> _channels{0};
    std::atomic<double> _samplerate{0.0};
};

// One request queued from another thread to the audio thread.
struct ExternalDataEvent {
    enum EventAction : std::int32_t {
        SetExternalData = 1,     // install data
        ReleaseExternalData = 2, // empty the reference
    };

    ExternalDataEvent() = default;
    ExternalDataEvent(std::shared_ptr<String> name_, char* data_, std::uint64_t size_, DataType type_,
                      EventAction action_, DataRefReleaseCallback releaseCallback_)
        : name(std::move(name_)), data(data_), size(size_), type(type_), action(action_),
          releaseCallback(std::move(releaseCallback_))
    {
    }

    std::shared_ptr<String> name; // copies share one text
    char* data = nullptr;         // null for a release
    std::uint64_t size = 0;
    DataType type;
    EventAction action = SetExternalData;
    DataRefReleaseCallback releaseCallback; // empty for a release
};

// What a host may read about an exposed reference; all zero for an unknown position.
struct ExternalDataInfo {
    std::int32_t type = 0;      // type code of the patcher's reference; 0 while unbound
    const char* file = nullptr; // valid while the record lives
    const char* tag = nullptr;
};

} // namespace VESK
