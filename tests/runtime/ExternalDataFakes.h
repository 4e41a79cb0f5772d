#pragma once
// A patcher that declares data references, and recorders for release callbacks and the
// external data handler. Their records are reserved up front so the audio road can be
// checked for allocations with them in place.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "VESK.h"

namespace ombrelo_test {

class DataRefPatcher : public FakePatcher {
public:
    struct Update {
        VESK::DataRefIndex index;
        double time;
    };

    explicit DataRefPatcher(Timeline* log = nullptr, int* destroyed = nullptr) : FakePatcher(log, destroyed)
    {
        updates.reserve(4096);
    }

    VESK::DataRef& declare(const char* name, VESK::DataType::Type type = VESK::DataType::Float32AudioBuffer,
                           const char* file = nullptr, const char* tag = nullptr)
    {
        refs.push_back(std::make_unique<VESK::DataRef>());
        VESK::DataRef& ref = *refs.back();
        ref.name = name;
        ref.file = file;
        ref.tag = tag;
        ref.type.type = type;
        return ref;
    }
    VESK::DataRef& ref(std::size_t i) { return *refs.at(i); }

    std::vector<std::unique_ptr<VESK::DataRef>> refs;
    std::vector<Update> updates; // audio thread; read once blocks have stopped

    VESK::Index getNumDataRefs() const override { return refs.size(); }
    VESK::DataRef* getDataRef(VESK::DataRefIndex i) override
    {
        return i >= 0 && static_cast<std::size_t>(i) < refs.size() ? refs[static_cast<std::size_t>(i)].get() : nullptr;
    }
    void processDataViewUpdate(VESK::DataRefIndex i, VESK::MillisecondTime t) override
    {
        updates.push_back(Update{i, t});
        FakePatcher::processDataViewUpdate(i, t);
    }
};

// What release callbacks received, in order.
struct Releases {
    struct Entry {
        std::string name; // short names stay in the string's own storage
        char* data;
    };

    Releases() { got.reserve(4096); }

    VESK::DataRefReleaseCallback callback()
    {
        return [this](const char* name, char* data) { got.push_back(Entry{name, data}); };
    }
    std::size_t count(const char* data) const
    {
        std::size_t n = 0;
        for (const Entry& e : got) {
            n += e.data == data ? 1 : 0;
        }
        return n;
    }

    std::vector<Entry> got;
};

// Records the handler's calls; an action, when set, runs inside onBlockBegin.
class RecordingDataHandler : public VESK::ExternalDataHandler {
public:
    RecordingDataHandler() { calls.reserve(4096); }

    struct CallRecord {
        bool begin;
        VESK::Index count;
        VESK::ExternalDataRef* const* refs;
    };

    void onBlockBegin(VESK::Index count, VESK::ExternalDataRef* const* refs, VESK::UpdateRefCallback update,
                      VESK::ReleaseRefCallback release) override
    {
        calls.push_back(CallRecord{true, count, refs});
        if (action) {
            action(update, release);
            action = nullptr;
        }
    }
    void onBlockEnd(VESK::Index count, VESK::ExternalDataRef* const* refs) override
    {
        calls.push_back(CallRecord{false, count, refs});
        if (refs != nullptr && count != 0) {
            touchedAtEnd = refs[0]->dataRef != nullptr && refs[0]->dataRef->touched;
        }
    }

    std::function<void(const VESK::UpdateRefCallback&, const VESK::ReleaseRefCallback&)> action;
    std::vector<CallRecord> calls;
    bool touchedAtEnd = false;
};

inline VESK::DataType float32(std::uint64_t channels = 2, double samplerate = 48000)
{
    VESK::DataType t;
    t.type = VESK::DataType::Float32AudioBuffer;
    t.channels = channels;
    t.samplerate = samplerate;
    return t;
}

} // namespace ombrelo_test
