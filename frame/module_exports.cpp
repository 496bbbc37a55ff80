// The two exports of one operator's module, compiled into each module with
// FX_MODULE_ENTRY naming its operator's registry entry. GetOperatorInfo hands
// the host the tag list and the module's control records, which start at the
// declaration's defaults and which the host writes; OperatorAction hands the
// operator's loop the values those records hold and the host's services. A
// module whose sliders show their own values (FX_MODULE_DISPLAY) also has
// their display callbacks, on the catalogue and formatter libraries.
#include <array>
#include <cstdlib>

#include "host_imports.h"
#include "operator.h"

extern const RegistryEntry FX_MODULE_ENTRY;

namespace {

const OperatorDeclaration& declaration() { return *FX_MODULE_ENTRY.declaration; }

#if defined(FX_MODULE_DISPLAY)
inline constexpr char kCatalogueName[] = "plimtone_soundfx";

int32_t showValue(const Slider& slider, int32_t value, uint16_t* text) {
    switch (slider.valueDisplay) {
    case ValueDisplay::catalogueTenths: {
        // The catalogue text after the slider's name is a format taking the
        // whole and the tenth part.
        const StringCatalogue catalogue = resLoadStrings(kCatalogueName);
        if (catalogue == 0) return 0;
        const uint16_t* format = resGetString(catalogue, uint32_t{slider.nameText} + 1u);
        if (format == nullptr) {
            resFreeStrings(catalogue);
            return 0;
        }
        sxprintf(text, format, static_cast<int>(value / 10), static_cast<int>(std::abs(value % 10)));
        return resFreeStrings(catalogue);
    }
    case ValueDisplay::squareHz: {
        // The square is a wrapping 32-bit product, as the host's 32-bit
        // arithmetic gives it.
        static constexpr char16_t format[] = u"%5ld Hz";
        const auto square = static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(value));
        return sxprintf(text, reinterpret_cast<const uint16_t*>(format), static_cast<long>(square));
    }
    case ValueDisplay::none: break;
    }
    return 0;
}

template <size_t Slot>
int32_t FX_CDECL showSlot(int32_t value, uint16_t* text) {
    return showValue(*declaration().controls[Slot].slider, value, text);
}
constexpr std::array<DisplayCallback, 4> kShowSlot{&showSlot<0>, &showSlot<1>, &showSlot<2>, &showSlot<3>};
#endif

// The records the host reads and writes, one per declared control.
struct ControlRecords {
    std::array<SliderControl, 4> sliders{};
    std::array<ChoiceControl, 4> choices{};

    ControlRecords() {
        for (size_t i = 0; i < 4; ++i) {
            if (const Slider* s = declaration().controls[i].slider) {
                sliders[i] = *s;
#if defined(FX_MODULE_DISPLAY)
                if (s->valueDisplay != ValueDisplay::none) sliders[i].display = kShowSlot[i];
#endif
            }
            if (const Choice* c = declaration().controls[i].choice) choices[i] = *c;
        }
    }

    uintptr_t address(size_t slot) const {
        if (declaration().controls[slot].slider != nullptr) return reinterpret_cast<uintptr_t>(&sliders[slot]);
        if (declaration().controls[slot].choice != nullptr) return reinterpret_cast<uintptr_t>(&choices[slot]);
        return 0;
    }

    // The values as the host last wrote them, by slot.
    ControlValues values() const {
        ControlValues v{};
        for (size_t i = 0; i < 4; ++i) {
            if (declaration().controls[i].slider != nullptr) v[i] = sliders[i].value;
            if (declaration().controls[i].choice != nullptr) v[i] = static_cast<int32_t>(choices[i].value);
        }
        return v;
    }
};

ControlRecords records;

const HostServices kHostServices{&opGetAudioInfo, &opGetAudio, &opAllocAudio, &opPutAudio,
                                 &opFreeAudio,    &opChkAbort, &opSetLength,  &loggerMessage};

const RevisionText kRevision = revisionText(declaration().name);

} // namespace

#if defined(_WIN32)
#define FX_EXPORT extern "C"
#else
#define FX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

FX_EXPORT int32_t FX_CDECL OperatorAction(OperatorCall* call) {
    return FX_MODULE_ENTRY.module.action(call, ControlSettings{&declaration(), records.values()}, kHostServices);
}

namespace {

const OperatorTag kTagList[] = {
    {OPE_FLAGS, declaration().flags},
    {OPE_1, kTag1Value},
    {OPE_ACTION, reinterpret_cast<uintptr_t>(&OperatorAction)},
    {OPE_13, kTag13Value},
    {OPE_ID, reinterpret_cast<uintptr_t>(kRevision.text.data())},
    {OPE_CONTROL1, records.address(0)},
    {OPE_CONTROL2, records.address(1)},
    {OPE_CONTROL3, records.address(2)},
    {OPE_CONTROL4, records.address(3)},
    {OPE_INSTANCE_SIZE, FX_MODULE_ENTRY.module.instanceSize},
    {OPE_END, 0},
};

} // namespace

FX_EXPORT const OperatorTag* FX_CDECL GetOperatorInfo(void) { return kTagList; }
