// Records shared byte-for-byte with the host: the description tag list, the
// control records, the call record and the audio records.
//
// The host interface is 32-bit. Pointers stay real pointers so the same code
// builds on x86-64; on 32-bit targets every offset the host relies on is pinned
// by a static_assert below. GCC on i386 Linux aligns a double inside a struct
// to 4 bytes and MinGW to 8; none of these records holds a double, so the
// asserts hold for both.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define FX_CDECL __cdecl
#else
#define FX_CDECL
#endif

// ---- Description tag list -------------------------------------------------

inline constexpr uint32_t OPE = 0x4F504500u;

enum OperatorTagId : uint32_t {
    OPE_END = 0,
    OPE_FLAGS = OPE + 0,
    OPE_1 = OPE + 1,
    OPE_ACTION = OPE + 3,
    OPE_CONTROL1 = OPE + 4,
    OPE_CONTROL2 = OPE + 5,
    OPE_CONTROL3 = OPE + 6,
    OPE_CONTROL4 = OPE + 7,
    OPE_13 = OPE + 13,
    OPE_ID = OPE + 16,
    OPE_INSTANCE_SIZE = OPE + 19,
};

inline constexpr uint32_t OPE_FLAGS_READS_WHOLE_CLIP = 0x100;

struct OperatorTag {
    uint32_t tag;
    uintptr_t data; // a number, or an address on the host's pointer width
};

// ---- Control records ------------------------------------------------------

enum ControlKind : uint16_t { CONTROL_CHOICE = 0, CONTROL_SLIDER = 2 };

inline constexpr uint32_t SLIDER_HAS_DISPLAY = 2;

// Writes the text for a slider value into the host's UTF-16 buffer.
using DisplayCallback = int32_t(FX_CDECL*)(int32_t value, uint16_t* text);

struct ChoiceControl {
    uint16_t kind; // CONTROL_CHOICE
    uint16_t nameText;
    uint32_t flags;          // always 0
    const uint32_t* choices; // choice text numbers, ended by 0
    uint32_t value;          // selected index; the default in the static record
};

struct SliderControl {
    uint16_t kind; // CONTROL_SLIDER
    uint16_t nameText;
    uint32_t flags;    // SLIDER_HAS_DISPLAY or 0
    uint32_t unitText; // nameText + 1 without a callback, else 0
    DisplayCallback display;
    int32_t minimum;
    int32_t maximum;
    int32_t value; // the default in the static record
};

// Both control kinds start with the same two fields; the host reads `kind`
// to know which record an OPE_CONTROLn address points to.
struct ControlHeader {
    uint16_t kind;
    uint16_t nameText;
};

// ---- The call record --------------------------------------------------------

enum OperatorActionCode : uint16_t { ACTION_PREPARE = 1, ACTION_RELEASE = 2, ACTION_PROCESS = 3 };

struct OperatorCall {
    uint16_t action;
    uint8_t reserved0[6];
    uint32_t frameCount;
    uint32_t frameIndex;
    uint8_t reserved1[30];
    uint16_t frameRate;
    uint8_t reserved2[32];
    void* instance;
};

// ---- Audio records --------------------------------------------------------

struct StereoFrame {
    int16_t left;
    int16_t right;
    friend constexpr bool operator==(StereoFrame a, StereoFrame b) { return a.left == b.left && a.right == b.right; }
};

struct AudioBlock {
    StereoFrame* frames;
    uint32_t frameCount;
};

struct AudioFormat {
    uint16_t sampleRate;
    uint16_t lengthStep; // read only by the time-change operator
};

// ---- Layout pins ----------------------------------------------------------

static_assert(offsetof(OperatorCall, action) == 0);
static_assert(offsetof(OperatorCall, frameCount) == 8);
static_assert(offsetof(OperatorCall, frameIndex) == 12);
static_assert(offsetof(OperatorCall, frameRate) == 46);
static_assert(offsetof(OperatorCall, instance) == 80);
static_assert(sizeof(StereoFrame) == 4);
static_assert(offsetof(AudioFormat, lengthStep) == 2);

#if UINTPTR_MAX == 0xFFFFFFFFu
inline constexpr bool kHostPointerWidth = true;
static_assert(sizeof(OperatorTag) == 8);
static_assert(sizeof(ChoiceControl) == 16);
static_assert(offsetof(ChoiceControl, choices) == 8 && offsetof(ChoiceControl, value) == 12);
static_assert(sizeof(SliderControl) == 28);
static_assert(offsetof(SliderControl, unitText) == 8 && offsetof(SliderControl, display) == 12);
static_assert(offsetof(SliderControl, minimum) == 16 && offsetof(SliderControl, maximum) == 20);
static_assert(offsetof(SliderControl, value) == 24);
static_assert(sizeof(AudioBlock) == 8 && offsetof(AudioBlock, frameCount) == 4);
static_assert(sizeof(OperatorCall) == 84);
#else
inline constexpr bool kHostPointerWidth = false;
#endif
