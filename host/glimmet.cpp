// glimmet: the string catalogue "plimtone_soundfx", English texts for every
// text number the operators use: control names, slider units, choices and the
// display formats (which take the whole and the tenth part of a value).
#include <cstring>
#include <map>
#include <string>

#include "bridge.h"

namespace {

struct Entry {
    uint32_t number;
    const char* text;
};

// Choice texts are a shared pool of small numbers; each operator owns a block
// of k*100 + 1 upwards for its control names and units.
constexpr Entry kTexts[] = {
    // Waveforms.
    {1, "Sawtooth"}, {2, "Sine"}, {3, "Square"}, {4, "Triangle"}, {5, "Random"},
    // Filter modes.
    {10, "Low-pass"}, {11, "High-pass"}, {12, "Band-pass"}, {13, "Notch"},
    // Telephone line characters.
    {18, "Narrow line"}, {19, "Wide line"}, {20, "Bright line"},
    // Record speeds.
    {21, "78 to 33 rpm"}, {22, "78 to 45 rpm"},
    // Hiss swell.
    {26, "No swell"}, {27, "Slow swell"}, {28, "Medium swell"}, {29, "Fast swell"},
    // Mains frequency.
    {30, "50 Hz"}, {31, "60 Hz"},
    // Room types, listed in the order the hall reverb offers them: 33 32 36 34 38 37 35.
    {32, "Medium hall"}, {33, "Large hall"}, {34, "Chamber"}, {35, "Dense plate"}, {36, "Small room"},
    {37, "Canyon"}, {38, "Stairwell"},
    // Grain sizes.
    {39, "Short grains"}, {40, "Long grains"},
    // Chords.
    {41, "Minor"}, {42, "Major"}, {43, "Suspended fourth"}, {44, "Fifth and octave"}, {45, "Octaves"},
    // Receiver characters.
    {46, "Distant station"}, {47, "Near station"},
    // Level and dynamics.
    {301, "Target level"}, {302, "dB"},
    {401, "Depth"}, {402, "dB"}, {403, "Waveform"}, {404, "Speed"}, {405, "%d.%d Hz"},
    {3001, "Fade time"}, {3002, "ms"}, {3003, "Threshold"}, {3004, "dB"},
    {1801, "Amount"}, {1802, "%"},
    // Delay and modulation.
    {901, "Mix"}, {902, "%"}, {903, "Feedback"}, {904, "%"}, {905, "Delay"}, {906, "ms"},
    {1001, "Mix"}, {1002, "%"}, {1003, "Feedback"}, {1004, "%"}, {1005, "Depth"}, {1006, "%"},
    {1007, "Speed"}, {1008, "%"},
    {1101, "Mains frequency"},
    {1901, "Mix"}, {1902, "%"}, {1903, "First echo"}, {1904, "ms"}, {1905, "Last echo"}, {1906, "ms"},
    {1907, "Echoes"}, {1908, "taps"},
    {601, "Mix"}, {602, "%"}, {603, "Depth"}, {604, "%"}, {605, "Speed"}, {606, "%"},
    {701, "Mix"}, {702, "%"}, {703, "Depth"}, {704, "%"}, {705, "Speed"}, {706, "%"},
    // Pitch and time.
    {3101, "Mix"}, {3102, "%"}, {3103, "Pitch"}, {3104, "%"}, {3105, "Grain"},
    {3201, "Depth"}, {3202, "%"}, {3203, "Waveform"}, {3204, "Frequency"}, {3205, "%d.%d Hz"},
    {1401, "Rate"}, {1402, "%"},
    {1501, "Depth"}, {1502, "%"}, {1503, "Waveform"}, {1504, "Frequency"}, {1505, "%d.%d Hz"},
    {1601, "Conversion"},
    {3801, "New length"}, {3802, "%"}, {3803, "Grain"},
    {3901, "Length change"}, {3902, "frames"}, {3903, "Grain"},
    // Reverb and multi-delay.
    {2501, "Room type"}, {2502, "Intensity"}, {2503, "%"},
    {2701, "Tap level"}, {2702, "%"}, {2703, "Feedback"}, {2704, "%"}, {2705, "Base delay"}, {2706, "ms"},
    {2801, "Feedback"}, {2802, "%"}, {2803, "Base delay"}, {2804, "ms"},
    {2901, "Resonance"}, {2902, "%"}, {2903, "Root note"}, {2904, "Chord"},
    // Filters and tone colour.
    {3701, "Line"},
    {3501, "Receiver"},
    {2101, "Mix"}, {2102, "%"}, {2103, "Mode"}, {2104, "Cutoff"},
    {2001, "Low"}, {2002, "dB"}, {2003, "Middle"}, {2004, "dB"}, {2005, "High"}, {2006, "dB"},
    {3601, "Hiss"}, {3602, "%"}, {3603, "Swell"}, {3604, "Crackle"}, {3605, "%"},
};

constexpr StringCatalogue kHandle = 0x6C6D;
bool available = true;

std::u16string widen(const std::string& utf8) {
    std::u16string wide;
    for (unsigned char c : utf8) wide.push_back(c); // the texts are ASCII
    return wide;
}

const std::map<uint32_t, std::u16string>& catalogue() {
    static const std::map<uint32_t, std::u16string> texts = [] {
        std::map<uint32_t, std::u16string> map;
        for (const Entry& e : kTexts) map.emplace(e.number, widen(e.text));
        // Root notes C4 .. B6 take the 36 consecutive numbers 50 .. 85.
        static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        for (uint32_t i = 0; i < 36; ++i) map.emplace(50 + i, widen(names[i % 12] + std::to_string(4 + i / 12)));
        return map;
    }();
    return texts;
}

} // namespace

void fxhost::setCatalogueAvailable(bool isAvailable) { available = isAvailable; }

std::string fxhost::catalogueText(uint32_t number) {
    const auto found = catalogue().find(number);
    if (found == catalogue().end()) return "";
    return fromUtf16(reinterpret_cast<const uint16_t*>(found->second.c_str()));
}

extern "C" {

StringCatalogue resLoadStrings(const char* name) {
    if (!available || name == nullptr || std::strcmp(name, "plimtone_soundfx") != 0) return 0;
    return kHandle;
}

const uint16_t* resGetString(StringCatalogue handle, uint32_t number) {
    if (handle != kHandle) return nullptr;
    const auto found = catalogue().find(number);
    return found == catalogue().end() ? nullptr : reinterpret_cast<const uint16_t*>(found->second.c_str());
}

int32_t resFreeStrings(StringCatalogue handle) { return handle == kHandle ? 1 : 0; }
}
