/* The C interface of the Audio Unit stand-in library (libOmbreloAU.so).
 *
 * The library plays the part of the Audio Unit bundle on a platform without
 * Audio Units: a host finds VESK_Plugin_AUFactory, asks it for a component
 * interface, opens it, and from then on reaches every operation through
 * Lookup(selector), casting the returned pointer to the matching Proc type.
 *
 * Threads: Open, Close and RunMessageLoop belong to the host's main thread,
 * which becomes the plug-in's message thread when the first instance is opened
 * (they are refused on any other); hosts make the class-info calls there too.
 * Render belongs to the audio thread; Get/SetParameter may come from any
 * thread. Initialize and Uninitialize wait for a running Render to finish.
 */
#ifndef VESK_AUHOST_H
#define VESK_AUHOST_H

#include <stdint.h>

#if defined(__GNUC__)
#define VESK_AU_EXPORT __attribute__((visibility("default")))
#else
#define VESK_AU_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Four-character codes: the first character in the most significant byte. */
#define VESK_AU_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | (uint32_t)(uint8_t)(d))

/* An effect that also takes MIDI. */
#define kVESK_AUType_MusicEffect VESK_AU_FOURCC('a', 'u', 'm', 'f')
#define kVESK_AUType_Effect VESK_AU_FOURCC('a', 'u', 'f', 'x')
#define kVESK_AUSubType_Ombrelo VESK_AU_FOURCC('W', 'q', '4', 'n')
#define kVESK_AUManufacturer_Zamu VESK_AU_FOURCC('Z', 'a', 'm', 'u')

typedef int32_t VESK_AUStatus;
enum {
    kVESK_AUNoErr = 0,
    kVESK_AUErr_BadArgument = -1,          /* a null pointer or a value that cannot be used */
    kVESK_AUErr_NotOpen = -2,              /* the interface was not opened, or opening failed */
    kVESK_AUErr_Uninitialized = -3,        /* Render before Initialize */
    kVESK_AUErr_TooManyFrames = -4,        /* Render of more frames than Initialize allowed */
    kVESK_AUErr_InvalidParameter = -5,     /* no parameter with that number */
    kVESK_AUErr_InvalidParameterValue = -6, /* a NaN or infinite value */
    kVESK_AUErr_InvalidClassInfo = -7,     /* class info of another component or version */
    kVESK_AUErr_WrongThread = -8,          /* a main-thread call on another thread */
    kVESK_AUErr_Failed = -9,               /* the plug-in failed (out of memory, an exception) */
    kVESK_AUErr_InvalidState = -10         /* a state block the plug-in refuses (or could not apply whole) */
};

typedef struct VESK_AUComponentDescription {
    uint32_t componentType;
    uint32_t componentSubType;
    uint32_t componentManufacturer;
    uint32_t componentFlags;     /* must be 0 */
    uint32_t componentFlagsMask; /* must be 0 */
} VESK_AUComponentDescription;

typedef void (*VESK_AUMethod)(void);

/* One per instance: the factory makes it, Close frees it. `self` in every
 * call is the interface pointer itself. */
typedef struct VESK_AUPlugInInterface {
    VESK_AUStatus (*Open)(void* self, void* hostInstance);
    VESK_AUStatus (*Close)(void* self);
    VESK_AUMethod (*Lookup)(int16_t selector); /* null for an unknown selector */
    void* reserved;
} VESK_AUPlugInInterface;

enum {
    kVESK_AUSel_Initialize = 1,
    kVESK_AUSel_Uninitialize = 2,
    kVESK_AUSel_Render = 3,
    kVESK_AUSel_GetParameterList = 4,
    kVESK_AUSel_GetParameterInfo = 5,
    kVESK_AUSel_GetParameter = 6,
    kVESK_AUSel_SetParameter = 7,
    kVESK_AUSel_ParameterStringFromValue = 8,
    kVESK_AUSel_ParameterValueFromString = 9,
    kVESK_AUSel_GetClassInfo = 10,
    kVESK_AUSel_SetClassInfo = 11,
    kVESK_AUSel_ReleaseClassInfo = 12,
    kVESK_AUSel_RunMessageLoop = 13
};

/* Prepares for rendering; may be called again to change either value. */
typedef VESK_AUStatus (*VESK_AUInitializeProc)(void* self, double sampleRate, uint32_t maximumFramesPerSlice);
typedef VESK_AUStatus (*VESK_AUUninitializeProc)(void* self);

typedef struct VESK_AUMIDIEvent {
    uint32_t frameOffset; /* within the block; later offsets are moved to its last frame */
    uint32_t length;      /* bytes of data; 0 is skipped */
    const uint8_t* data;
} VESK_AUMIDIEvent;

enum {
    kVESK_AUTransport_HasTempo = 1,
    kVESK_AUTransport_HasTimeSignature = 2,
    kVESK_AUTransport_HasBeatPosition = 4
};

/* What the host's beat-and-tempo and transport callbacks would report. */
typedef struct VESK_AUTransport {
    uint32_t flags;
    double tempo;          /* beats per minute */
    double beatPosition;   /* quarter notes */
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    uint32_t isPlaying;    /* always valid */
} VESK_AUTransport;

/* One block of non-interleaved float channels. Input and output channels may
 * be the same memory. One input channel is a mono source and feeds every
 * input of the plug-in; otherwise inputs the plug-in has but the host does not
 * give are silent. Outputs the host has but the plug-in does not fill are zeroed. */
typedef struct VESK_AURenderBlock {
    uint32_t numFrames;
    uint32_t numInputChannels;
    const float* const* inputs;
    uint32_t numOutputChannels;
    float* const* outputs;
    uint32_t numMIDIEvents;
    const VESK_AUMIDIEvent* midiEvents;
    const VESK_AUTransport* transport; /* null: the host reports no transport */
} VESK_AURenderBlock;

/* On an error the outputs are zeroed. */
typedef VESK_AUStatus (*VESK_AURenderProc)(void* self, const VESK_AURenderBlock* block);

/* Writes up to *count parameter numbers into ids (which may be null) and sets
 * *count to the number of parameters. */
typedef VESK_AUStatus (*VESK_AUGetParameterListProc)(void* self, uint32_t* ids, uint32_t* count);

enum {
    kVESK_AUParameterFlag_Readable = 1,
    kVESK_AUParameterFlag_Writable = 2,
    kVESK_AUParameterFlag_Automatable = 4,
    kVESK_AUParameterFlag_Discrete = 8 /* values are whole numbers from minValue to maxValue */
};

/* Values are those of Get/SetParameter: from minValue (0) to maxValue. */
typedef struct VESK_AUParameterInfo {
    char name[64]; /* UTF-8, zero-terminated, cut to fit */
    char unit[32];
    float minValue;
    float maxValue;
    float defaultValue;
    uint32_t flags;
    uint32_t numSteps; /* distinct values the plug-in offers; 0 for a continuous one */
} VESK_AUParameterInfo;

typedef VESK_AUStatus (*VESK_AUGetParameterInfoProc)(void* self, uint32_t id, VESK_AUParameterInfo* info);
typedef VESK_AUStatus (*VESK_AUGetParameterProc)(void* self, uint32_t id, float* value);
typedef VESK_AUStatus (*VESK_AUSetParameterProc)(void* self, uint32_t id, float value);
/* The plug-in's text for a value, zero-terminated and cut to capacity. */
typedef VESK_AUStatus (*VESK_AUParameterStringFromValueProc)(void* self, uint32_t id, float value, char* text,
                                                             uint32_t capacity);
/* The value the plug-in reads from a text. */
typedef VESK_AUStatus (*VESK_AUParameterValueFromStringProc)(void* self, uint32_t id, const char* text, float* value);

/* The class-info dictionary: keys to bytes. Numbers ("version", "type",
 * "subtype", "manufacturer") are 4 bytes, most significant first; the
 * plug-in's state block is under kVESK_AUClassInfoStateKey. */
#define kVESK_AUClassInfoStateKey "jucePluginState"

typedef struct VESK_AUClassInfoEntry {
    const char* key;
    const void* data;
    uint32_t size;
} VESK_AUClassInfoEntry;

typedef struct VESK_AUClassInfo {
    uint32_t numEntries;
    const VESK_AUClassInfoEntry* entries;
} VESK_AUClassInfo;

/* *info receives a dictionary owned by the library; hand it back to
 * ReleaseClassInfo. SetClassInfo only reads what it is given; a state block the
 * plug-in refuses restores nothing and gives kVESK_AUErr_InvalidState. */
typedef VESK_AUStatus (*VESK_AUGetClassInfoProc)(void* self, VESK_AUClassInfo** info);
typedef VESK_AUStatus (*VESK_AUSetClassInfoProc)(void* self, const VESK_AUClassInfo* info);
typedef VESK_AUStatus (*VESK_AUReleaseClassInfoProc)(void* self, VESK_AUClassInfo* info);

/* The host's main run loop: delivers the plug-in's pending messages for about
 * the given time. Call it on the thread that opened the instance. */
typedef VESK_AUStatus (*VESK_AURunMessageLoopProc)(void* self, int32_t milliseconds);

/* Returns a new interface, or null when the description names another component. */
VESK_AU_EXPORT VESK_AUPlugInInterface* VESK_Plugin_AUFactory(const VESK_AUComponentDescription* description);
typedef VESK_AUPlugInInterface* (*VESK_AUFactoryProc)(const VESK_AUComponentDescription* description);

#ifdef __cplusplus
}
#endif

#endif
