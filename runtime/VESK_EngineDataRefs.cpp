// The engine's data references: the table rebuilt at every swap, the queue that brings
// outside data to the audio thread, and the external data handler's pass around a block.
#include "VESK_Engine.h"

namespace VESK {

// Positions follow the exposed list that updateExternalDataRefs rebuilds at each swap; a negative
// or too large index yields an empty text rather than null.
const char* Engine::getExternalDataId(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= _exposedDataRefs.size()) {
        return "";
    }
    return _exposedDataRefs[static_cast<std::size_t>(index)]->name.c_str();
}

ExternalDataInfo Engine::getExternalDataInfo(int index) const
{
    ExternalDataInfo info;
    // Out of range, the default-constructed info is returned unchanged.
    if (index < 0 || static_cast<std::size_t>(index) >= _exposedDataRefs.size()) {
        return info;
    }
    const ExternalDataRef& record = *_exposedDataRefs[static_cast<std::size_t>(index)];
    // The published code, not the reference itself: the audio thread may be writing that.
    info.type = record.isBound() ? record.publishedTypeCode() : 0;
    info.file = record.file.c_str();
    info.tag = record.tag.c_str();
    return info;
}

// Returns false for a null id, and also for a name not in the table, in which case nothing is
// queued. Otherwise a request goes into the queue that applyExternalDataRequests drains at the
// next block. The data is accepted only when the reference is bound and its published code is
// nonzero and equal to type.type. For example, a published code of 2 with type.type 2 queues the
// data and returns true.
bool Engine::setExternalData(const char* id, char* data, std::size_t sizeInBytes, DataType type,
                             DataRefReleaseCallback releaseCallback)
{
    if (id == nullptr) {
        return false;
    }
    auto name = std::make_shared<String>(id);
    const auto found = _externalDataRefs.find(*name);
    if (found == _externalDataRefs.end()) {
        return false;
    }
    const ExternalDataRef& record = *found->second;
    const std::int32_t code = record.isBound() ? record.publishedTypeCode() : 0;
    if (code != 0 && code == type.type) {
        _externalDataQueue.enqueue(ExternalDataEvent(std::move(name), data, sizeInBytes, type,
                                                     ExternalDataEvent::SetExternalData, std::move(releaseCallback)));
        return true;
    }
    // Refused: the reference is emptied at the next block, and the block stays the caller's.
    _externalDataQueue.enqueue(ExternalDataEvent(std::move(name), nullptr, 0,
                                                 record.isBound() ? record.publishedType() : DataType{},
                                                 ExternalDataEvent::SetExternalData, std::move(releaseCallback)));
    return false;
}

// The name is not checked here: a release for an unknown name is dropped when the queue is
// drained.
void Engine::releaseExternalData(const char* id)
{
    if (id == nullptr) {
        return;
    }
    _externalDataQueue.enqueue(ExternalDataEvent(std::make_shared<String>(id), nullptr, 0, DataType{},
                                                 ExternalDataEvent::ReleaseExternalData, DataRefReleaseCallback{}));
}

// Every record is unbound first, then bound again from the patcher's current references. Null,
// internal and unnamed references are skipped. A known name keeps its record, which is revalidated
// in place, and a new name gets a new record. Two references with the same name both revalidate
// one record, which then appears twice in the exposed list.
void Engine::updateExternalDataRefs()
{
    PatcherInterface& patcher = *_patcher;
    const Index count = patcher.getNumDataRefs();
    for (auto& entry : _externalDataRefs) {
        entry.second->unbind();
    }
    _exposedDataRefs.clear();
    _exposedDataRefs.reserve(count);
    for (Index i = 0; i < count; ++i) {
        const DataRefIndex index = static_cast<DataRefIndex>(i);
        DataRef* ref = patcher.getDataRef(index);
        if (ref == nullptr || ref->internal || ref->name == nullptr) {
            continue;
        }
        String name(ref->name);
        auto found = _externalDataRefs.find(name);
        if (found != _externalDataRefs.end()) {
            found->second->revalidate(index, ref);
        } else {
            found = _externalDataRefs.emplace(std::move(name), std::make_shared<ExternalDataRef>(index, ref)).first;
        }
        _exposedDataRefs.push_back(found->second.get());
    }
    // Records that no reference of the new patcher claimed give back their last data and leave the
    // table.
    for (auto it = _externalDataRefs.begin(); it != _externalDataRefs.end();) {
        if (!it->second->isBound()) {
            it->second->releaseLastData();
            it = _externalDataRefs.erase(it);
        } else {
            ++it;
        }
    }
}

// Types are refreshed before the handler sees the list. Queued requests are applied after the
// handler's begin call, and each one is announced to the patch.
void Engine::beginProcessDataRefs()
{
    for (ExternalDataRef* record : _exposedDataRefs) {
        record->refreshType();
    }
    if (_externalDataHandler != nullptr && !_exposedDataRefs.empty()) {
        _externalDataHandler->onBlockBegin(_exposedDataRefs.size(), _exposedDataRefs.data(), _handlerUpdate,
                                           _handlerRelease);
    }
    applyExternalDataRequests(true);
}

void Engine::endProcessDataRefs()
{
    // With no handler or nothing exposed, the touched flags are left as they are.
    if (_externalDataHandler == nullptr || _exposedDataRefs.empty()) {
        return;
    }
    _externalDataHandler->onBlockEnd(_exposedDataRefs.size(), _exposedDataRefs.data());
    for (ExternalDataRef* record : _exposedDataRefs) {
        if (record->isBound()) {
            record->dataRef->touched = false;
        }
    }
}

void Engine::applyExternalDataRequests(bool announce)
{
    // Allocates nothing: the requests' texts and callables were made by their producer; a
    // drained one frees them here.
    ExternalDataEvent request;
    // A drained request is announced whether it set or released the data.
    while (_externalDataQueue.dequeue(request)) {
        const auto found = request.name ? _externalDataRefs.find(*request.name) : _externalDataRefs.end();
        if (found == _externalDataRefs.end()) {
            // The name went with a swap after the data was taken: the block goes back unused.
            if (request.action == ExternalDataEvent::SetExternalData && request.data != nullptr &&
                request.releaseCallback) {
                request.releaseCallback(request.name ? request.name->c_str() : "", request.data);
            }
            continue;
        }
        ExternalDataRef& record = *found->second;
        switch (request.action) {
        case ExternalDataEvent::ReleaseExternalData:
            record.updateDataRef(nullptr, 0, DataRefReleaseCallback{});
            break;
        case ExternalDataEvent::SetExternalData:
            record.updateDataRef(request.data, static_cast<std::size_t>(request.size), request.type,
                                 std::move(request.releaseCallback));
            break;
        default:
            break;
        }
        if (announce) {
            sendDataRefEvent(record);
        }
    }
}

// The event is stamped with the current time and goes to the patcher's parent through the normal
// schedule.
void Engine::sendDataRefEvent(const ExternalDataRef& record)
{
    DataRefEvent event;
    event.index = record.index;
    event.time = _currentTime;
    event.type = DataRefEvent::DataViewUpdated;
    event.target = _patcher->parent;
    scheduleEvent(event);
}

// A position outside the exposed list is ignored. Data replaces the reference only if the
// reference is bound, typed and of the same type code; otherwise the reference is emptied. Either
// way the patch is told.
void Engine::handlerUpdatesDataRef(Index position, char* data, std::size_t size, DataType type)
{
    if (position >= _exposedDataRefs.size()) {
        return;
    }
    ExternalDataRef& record = *_exposedDataRefs[position];
    if (record.isBound() && record.dataRef->type.type != DataType::Untyped && record.dataRef->type.type == type.type) {
        record.updateDataRef(data, size);
        record.setType(type);
    } else {
        record.updateDataRef(nullptr, 0);
    }
    sendDataRefEvent(record);
}

// Empties the reference at that exposed position and announces the change; an out-of-range
// position does nothing.
void Engine::handlerReleasesDataRef(Index position)
{
    if (position >= _exposedDataRefs.size()) {
        return;
    }
    ExternalDataRef& record = *_exposedDataRefs[position];
    record.updateDataRef(nullptr, 0);
    sendDataRefEvent(record);
}

} // namespace VESK
