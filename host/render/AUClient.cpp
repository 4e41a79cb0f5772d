/*
 * Drives the plug-in library from the render tool's side. The constructor loads the library with
 * dlopen, obtains and opens one component, and caches every parameter's number and information.
 * Each later operation is fetched by selector through proc, and its status is passed to check. Any
 * failure, including an unknown selector, therefore becomes a RenderError. State travels as the
 * class-info dictionary: state copies the state block out of one, and restoreState wraps a block
 * in one that carries this component's identity.
 */
#include "AUClient.h"

#include <dlfcn.h>

#include <cstring>

namespace ombrelo_render {

namespace {

void appendNumber(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    // Most significant byte first: 0x01020304 appends 01, 02, 03, 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

const char* statusText(VESK_AUStatus status) {
    switch (status) {
    case kVESK_AUNoErr: return "no error";
    case kVESK_AUErr_BadArgument: return "bad argument";
    case kVESK_AUErr_NotOpen: return "instance not open";
    case kVESK_AUErr_Uninitialized: return "not initialised";
    case kVESK_AUErr_TooManyFrames: return "too many frames";
    case kVESK_AUErr_InvalidParameter: return "no such parameter";
    case kVESK_AUErr_InvalidParameterValue: return "invalid parameter value";
    case kVESK_AUErr_InvalidClassInfo: return "state of another plug-in or version";
    case kVESK_AUErr_WrongThread: return "called on the wrong thread";
    case kVESK_AUErr_Failed: return "the plug-in failed";
    case kVESK_AUErr_InvalidState: return "a state the plug-in refuses";
    default: return "unknown error";
    }
}

AUClient::AUClient(const std::string& libraryPath) {
    // RTLD_NOW resolves every symbol at load time, so a missing one fails here rather than
    // mid-render.
    _library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (_library == nullptr) throw RenderError("cannot load the plug-in library " + libraryPath + ": " + dlerror());
    auto factory = reinterpret_cast<VESK_AUFactoryProc>(dlsym(_library, "VESK_Plugin_AUFactory"));
    if (factory == nullptr) throw RenderError(libraryPath + " has no VESK_Plugin_AUFactory");
    const VESK_AUComponentDescription description{kVESK_AUType_MusicEffect, kVESK_AUSubType_Ombrelo,
                                                  kVESK_AUManufacturer_Zamu, 0, 0};
    _component = factory(&description);
    if (_component == nullptr) throw RenderError("the plug-in library does not offer the Ombrelo component");
    const VESK_AUStatus opened = _component->Open(_component, this);
    // The interface is closed even though opening failed, since Close is what frees it; the
    // pointer is then nulled so nothing refers to the freed interface.
    if (opened != kVESK_AUNoErr) {
        _component->Close(_component);
        _component = nullptr;
        throw RenderError(std::string("cannot open the plug-in: ") + statusText(opened));
    }

    std::uint32_t count = 0;
    // Two passes: the first call passes a null array and only asks for the count, then the second
    // fills an array of that size.
    check(proc<VESK_AUGetParameterListProc>(kVESK_AUSel_GetParameterList)(_component, nullptr, &count),
          "listing parameters");
    std::vector<std::uint32_t> ids(count);
    check(proc<VESK_AUGetParameterListProc>(kVESK_AUSel_GetParameterList)(_component, ids.data(), &count),
          "listing parameters");
    ids.resize(count);
    for (std::uint32_t id : ids) {
        ParameterDescription p;
        p.id = id;
        check(proc<VESK_AUGetParameterInfoProc>(kVESK_AUSel_GetParameterInfo)(_component, id, &p.info),
              "reading parameter information");
        // Names are kept as strings so findParameter can match them; the first parameter with a
        // given name wins.
        p.name = p.info.name;
        _parameters.push_back(p);
    }
}

AUClient::~AUClient() {
    // Closing frees the interface; a constructor that threw never reaches here.
    if (_component != nullptr) _component->Close(_component);
    // The library stays loaded: JUCE's statics live until the process ends.
}

template <typename Proc>
Proc AUClient::proc(std::int16_t selector) const {
    // Lookup gives null for an unknown selector; the caller's Proc type must match the selector,
    // because the cast cannot check it.
    auto method = _component->Lookup(selector);
    if (method == nullptr) throw RenderError("the plug-in lacks operation " + std::to_string(selector));
    return reinterpret_cast<Proc>(method);
}

void AUClient::check(VESK_AUStatus status, const std::string& what) const {
    if (status != kVESK_AUNoErr) throw RenderError(what + ": " + statusText(status));
}

void AUClient::initialize(double sampleRate, std::uint32_t maximumFrames) {
    check(proc<VESK_AUInitializeProc>(kVESK_AUSel_Initialize)(_component, sampleRate, maximumFrames),
          "preparing the plug-in");
}

void AUClient::render(VESK_AURenderBlock& block) {
    check(proc<VESK_AURenderProc>(kVESK_AUSel_Render)(_component, &block), "rendering");
}

void AUClient::idle() {
    check(proc<VESK_AURunMessageLoopProc>(kVESK_AUSel_RunMessageLoop)(_component, 0), "delivering messages");
}

const ParameterDescription* AUClient::findParameter(const std::string& name) const {
    for (const auto& p : _parameters)
        if (p.name == name) return &p;
    return nullptr;
}

float AUClient::parameter(std::uint32_t id) const {
    float value = 0;
    check(proc<VESK_AUGetParameterProc>(kVESK_AUSel_GetParameter)(_component, id, &value), "reading a parameter");
    return value;
}

void AUClient::setParameter(std::uint32_t id, float value) {
    check(proc<VESK_AUSetParameterProc>(kVESK_AUSel_SetParameter)(_component, id, value), "setting a parameter");
}

std::string AUClient::textForValue(std::uint32_t id, float value) const {
    // Zero-initialised and 128 bytes; the plug-in cuts longer text to fit and terminates it.
    char text[128] = {};
    check(proc<VESK_AUParameterStringFromValueProc>(kVESK_AUSel_ParameterStringFromValue)(_component, id, value, text,
                                                                                          sizeof text),
          "reading a parameter text");
    return text;
}

float AUClient::valueForText(std::uint32_t id, const std::string& text) const {
    float value = 0;
    check(proc<VESK_AUParameterValueFromStringProc>(kVESK_AUSel_ParameterValueFromString)(_component, id,
                                                                                          text.c_str(), &value),
          "reading a parameter value");
    return value;
}

std::vector<std::uint8_t> AUClient::state() const {
    VESK_AUClassInfo* info = nullptr;
    // check throws before info is read, so a failed call never touches a null dictionary.
    check(proc<VESK_AUGetClassInfoProc>(kVESK_AUSel_GetClassInfo)(_component, &info), "saving the state");
    std::vector<std::uint8_t> block;
    for (std::uint32_t i = 0; i < info->numEntries; ++i) {
        const VESK_AUClassInfoEntry& entry = info->entries[i];
        // Only the state key is copied; if it is absent the result is empty, and if it is repeated
        // the last entry wins.
        if (std::strcmp(entry.key, kVESK_AUClassInfoStateKey) == 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(entry.data);
            block.assign(bytes, bytes + entry.size);
        }
    }
    // The dictionary belongs to the library, so it is released only after the bytes are copied
    // out.
    proc<VESK_AUReleaseClassInfoProc>(kVESK_AUSel_ReleaseClassInfo)(_component, info);
    return block;
}

void AUClient::restoreState(const std::vector<std::uint8_t>& state) {
    std::vector<std::uint8_t> zero, type, subType, manufacturer;
    appendNumber(zero, 0);
    appendNumber(type, kVESK_AUType_MusicEffect);
    appendNumber(subType, kVESK_AUSubType_Ombrelo);
    appendNumber(manufacturer, kVESK_AUManufacturer_Zamu);
    // Version 0 and this component's type, subtype and manufacturer come before the state block,
    // each as the 4 bytes the dictionary's numbers require; the 5 below is the entry count.
    const VESK_AUClassInfoEntry entries[] = {
        {"version", zero.data(), 4},
        {"type", type.data(), 4},
        {"subtype", subType.data(), 4},
        {"manufacturer", manufacturer.data(), 4},
        {kVESK_AUClassInfoStateKey, state.data(), static_cast<std::uint32_t>(state.size())},
    };
    const VESK_AUClassInfo info{5, entries};
    const VESK_AUStatus status = proc<VESK_AUSetClassInfoProc>(kVESK_AUSel_SetClassInfo)(_component, &info);
    // The plug-in has said why on standard error; this is what the user can act on.
    if (status == kVESK_AUErr_InvalidState) throw RenderError("the plug-in refuses it, as not a state it saved");
    check(status, "restoring the state");
}

} // namespace ombrelo_render
