/*
 * Gives tests a host's view of the Audio Unit library. library() loads it once per process,
 * symbol() resolves exported functions from it, and AUComponent asks the exported factory for the
 * component matching ombreloDescription(), opens it, and wraps each selector fetched through the
 * interface's Lookup as a typed call. The selector wrappers dereference the interface, so tests
 * check isOpen() before calling them. StereoBlock owns two planar input and two output channels
 * and keeps a render record pointing at them: a test fills the inputs, renders, and reads the
 * outputs.
 */
#pragma once
// Reaches the stand-in library only as a host would: dlopen, the factory and the
// component interface's selectors.
#include "VESK_AUHost.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ombrelo_host_test {

// Loaded once and never unloaded: JUCE's statics live as long as the process.
inline void* library() {
    // A static local runs the dlopen once, on the first call, even if several threads call at
    // once. A failed load stays null for the whole process, and symbol() then returns null.
    static void* handle = dlopen(OMBRELO_AU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename T>
T symbol(const char* name) {
    void* lib = library();
    return lib == nullptr ? nullptr : reinterpret_cast<T>(dlsym(lib, name));
}

inline VESK_AUComponentDescription ombreloDescription() {
    return {kVESK_AUType_MusicEffect, kVESK_AUSubType_Ombrelo, kVESK_AUManufacturer_Zamu, 0, 0};
}

// One component from the factory; opened on construction, closed on destruction.
class AUComponent {
public:
    // On failure the object stays unopened. With no factory symbol, _interface stays null. If Open
    // fails, openStatus keeps its error while _interface is still set, so close() will still call
    // Close.
    AUComponent() {
        auto factory = symbol<VESK_AUFactoryProc>("VESK_Plugin_AUFactory");
        if (factory == nullptr) return;
        const VESK_AUComponentDescription description = ombreloDescription();
        _interface = factory(&description);
        if (_interface != nullptr) openStatus = _interface->Open(_interface, this);
    }
    ~AUComponent() { close(); }
    AUComponent(const AUComponent&) = delete;
    AUComponent& operator=(const AUComponent&) = delete;

    // Both conditions are needed because a failed Open leaves the interface set.
    bool isOpen() const { return _interface != nullptr && openStatus == kVESK_AUNoErr; }

    VESK_AUStatus close() {
        if (_interface == nullptr) return kVESK_AUNoErr;
        VESK_AUStatus status = _interface->Close(_interface);
        // The interface is dropped only when Close succeeds, so a failed close can be retried and
        // the destructor tries again.
        if (status == kVESK_AUNoErr) _interface = nullptr;
        return status;
    }

    template <typename Proc>
    Proc proc(int16_t selector) const {
        // Lookup returns an untyped function for the selector. The caller names the matching proc
        // type, and nothing checks that Proc fits the selector.
        return reinterpret_cast<Proc>(_interface->Lookup(selector));
    }

    void* self() const { return _interface; }

    VESK_AUStatus initialize(double sampleRate, uint32_t maxFrames) const {
        return proc<VESK_AUInitializeProc>(kVESK_AUSel_Initialize)(self(), sampleRate, maxFrames);
    }
    VESK_AUStatus render(const VESK_AURenderBlock& block) const {
        return proc<VESK_AURenderProc>(kVESK_AUSel_Render)(self(), &block);
    }
    std::vector<uint32_t> parameterIds() const {
        uint32_t count = 0;
        auto list = proc<VESK_AUGetParameterListProc>(kVESK_AUSel_GetParameterList);
        // This follows a count-then-fill protocol: a null buffer reports only the count, then a
        // buffer of that size is filled. EXPECT_EQ is used because gtest's fatal ASSERT macros
        // only work in functions returning void.
        EXPECT_EQ(list(self(), nullptr, &count), kVESK_AUNoErr);
        std::vector<uint32_t> ids(count);
        EXPECT_EQ(list(self(), ids.data(), &count), kVESK_AUNoErr);
        return ids;
    }
    float parameter(uint32_t id) const {
        // The value starts as NaN, so a get that writes nothing fails any EXPECT_NEAR made against
        // the result.
        float value = NAN;
        EXPECT_EQ(proc<VESK_AUGetParameterProc>(kVESK_AUSel_GetParameter)(self(), id, &value), kVESK_AUNoErr);
        return value;
    }
    VESK_AUStatus setParameter(uint32_t id, float value) const {
        return proc<VESK_AUSetParameterProc>(kVESK_AUSel_SetParameter)(self(), id, value);
    }
    VESK_AUStatus runMessageLoop(int32_t milliseconds) const {
        return proc<VESK_AURunMessageLoopProc>(kVESK_AUSel_RunMessageLoop)(self(), milliseconds);
    }

    // This is public so tests can see why Open failed. It stays kVESK_AUErr_NotOpen when no
    // interface was made.
    VESK_AUStatus openStatus = kVESK_AUErr_NotOpen;

private:
    VESK_AUPlugInInterface* _interface = nullptr;
};

// Planar stereo buffers and the render record over them.
struct StereoBlock {
    explicit StereoBlock(uint32_t frames)
        : in(2, std::vector<float>(frames)), out(2, std::vector<float>(frames)) {
        // The pointer arrays are built after in and out, and none of them are resized later, so
        // block stays valid. Copying a StereoBlock would leave the copy's block pointing into the
        // original's buffers.
        inPointers = {in[0].data(), in[1].data()};
        outPointers = {out[0].data(), out[1].data()};
        block.numFrames = frames;
        block.numInputChannels = 2;
        block.inputs = inPointers.data();
        block.numOutputChannels = 2;
        block.outputs = outPointers.data();
    }
    // A sine continuing from frame `start`.
    void fillSine(double frequency, double sampleRate, uint64_t start, float amplitude) {
        for (std::size_t i = 0; i < in[0].size(); ++i) {
            // Phase comes from the absolute frame start + i, so blocks filled with start = b *
            // frames join without a jump. For example, block 1's first frame is frame 256, the one
            // after block 0's last.
            const float x = amplitude * float(std::sin(2.0 * M_PI * frequency * double(start + i) / sampleRate));
            in[0][i] = x;
            in[1][i] = x;
        }
    }

    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    // Value-initialised, so the fields the constructor leaves alone (the MIDI list, its count and
    // the transport pointer) start as null or zero.
    VESK_AURenderBlock block{};
};

} // namespace ombrelo_host_test
