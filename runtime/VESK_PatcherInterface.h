#pragma once
// The interface every patcher implements, its default base, and the owning pointer for patchers.
#include "VESK_EventTarget.h"
#include "VESK_ParameterInfo.h"
#include "VESK_ParameterInterface.h"
#include "VESK_Types.h"
#include "VESK_UniquePtr.h"

namespace VESK {

class PatcherStateInterface;
struct DataRef;

class PatcherInterface : public ProcessInterface, public PatcherEventTarget, public EngineLink, public ProbingInterface {
public:
    PatcherInterface() = default;
    PatcherInterface(const PatcherInterface&) = delete;
    PatcherInterface& operator=(const PatcherInterface&) = delete;

    virtual ~PatcherInterface() = default;
    virtual void destroy() = 0;
    virtual void dump() {}
    virtual void extractState(PatcherStateInterface& state) = 0;
    virtual void initialize(PatcherStateInterface&) { initialize(); }
    virtual void getPreset(PatcherStateInterface&) {}
    virtual void setPreset(MillisecondTime, PatcherStateInterface&) {}
    virtual Index getNumDataRefs() const = 0;
    virtual DataRef* getDataRef(DataRefIndex index) = 0;
    virtual Index getNumSignalInParameters() const = 0;
    virtual Index getNumSignalOutParameters() const = 0;
    virtual const char* resolveTag(MessageTag tag) const = 0;
    virtual Index getNumMessages() const { return 0; }
    virtual const MessageInfo& getMessageInfo(Index) const { return NullMessageInfo; }
    virtual Index getMaxBlockSize() const = 0;
    virtual double getSampleRate() const = 0;
    virtual bool hasFixedVectorSize() const = 0;
    virtual MillisecondTime getPatcherTime() const = 0;
    virtual void sendParameter(ParameterIndex, bool) {}

    // Keep the parameterless initialize() of BaseInterface visible beside the state overload.
    using BaseInterface::initialize;
};

class PatcherInterfaceImpl : public PatcherInterface {
public:
    // A patcher is always destroyed by code of its own class.
    void destroy() override { delete this; }
};

// Patchers are disposed of through destroy(), never by deleting through a base pointer.
template <>
struct default_delete<PatcherInterface> {
    constexpr default_delete() noexcept = default;

    template <typename U, typename = std::enable_if_t<std::is_convertible<U*, PatcherInterface*>::value>>
    default_delete(const default_delete<U>&) noexcept
    {
    }

    void operator()(PatcherInterface* p) const { p->destroy(); }
};

using PatcherPtr = UniquePtr<PatcherInterface>;

} // namespace VESK
