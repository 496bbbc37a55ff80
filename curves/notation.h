// Value notation: numbers with their unit as 8-bit text ("2.50000 Hz",
// "45.0 °", "-3.0000 dB", "1:30 m:s"). A text is classified by its unit
// within one notation type, converted to the type's base quantity and written
// back in any other unit of the type. Reading and writing do not depend on the
// locale. The degree sign is the single byte 0xB0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

enum class ValueNotation : uint8_t {
    level = 0,     // linear factor
    ratio = 1,     // factor
    frequency = 2, // Hz
    repeats = 3,   // share of the whole clip
    time = 4,      // milliseconds
    fraction = 5,
    number = 6,
    angle = 7, // turns
};

// Unit classes within a type, as classifyNotation returns them and
// convertNotation takes them as its target. The first three of the level,
// ratio, repeats, fraction and angle types are shared: the plain number (a
// fraction "a/b" where the type reads one), percent and per mille.
enum class SharedUnit : uint8_t { plain = 0, percent = 1, perMille = 2 };
enum class LevelUnit : uint8_t {
    factor = 0,
    absolutePercent = 1,
    absolutePerMille = 2,
    relativePercent = 3,
    relativePerMille = 4,
    decibels = 5,
    sampleLevel = 6, // the factor × 32768, a whole sample level
};
enum class RatioUnit : uint8_t {
    factor = 0,
    absolutePercent = 1,
    absolutePerMille = 2,
    relativePercent = 3,
    relativePerMille = 4,
    semitones = 5,
    cents = 6,
    semitonesCents = 7, // "st:ct"
};
enum class FrequencyUnit : uint8_t { hertz = 0, note = 1 };
enum class RepeatsUnit : uint8_t { share = 0, percent = 1, perMille = 2, repeats = 3 };
// Times: h, m, s, ms, the time codes of hours to milliseconds, samples, and
// video frames at 25 (pf), 30 (nf) and 24 (mf) frames per second with their
// time codes.
enum class TimeUnit : uint8_t {
    hours = 0,
    minutes = 1,
    seconds = 2,
    milliseconds = 3,
    secondsMilliseconds = 4,
    minutesSeconds = 5,
    hoursMinutes = 6,
    minutesSecondsMilliseconds = 7,
    hoursMinutesSeconds = 8,
    hoursMinutesSecondsMilliseconds = 9,
    samples = 10,
    palFrames = 11,
    ntscFrames = 12,
    filmFrames = 13,
    secondsPalFrames = 14,
    minutesSecondsPalFrames = 15,
    hoursMinutesSecondsPalFrames = 16,
    secondsNtscFrames = 17,
    minutesSecondsNtscFrames = 18,
    hoursMinutesSecondsNtscFrames = 19,
    secondsFilmFrames = 20,
    minutesSecondsFilmFrames = 21,
    hoursMinutesSecondsFilmFrames = 22,
};
enum class NumberUnit : uint8_t { plain = 0, signedPlain = 1 };
enum class AngleUnit : uint8_t {
    turns = 0,
    percent = 1,
    perMille = 2,
    degrees = 3,
    arcMinutes = 4,
    arcSeconds = 5,
    arcMinutesSeconds = 6,
    degreesMinutes = 7,
    degreesMinutesSeconds = 8,
    radians = 9,
    grads = 10,
};

template <class Unit>
constexpr uint8_t unitClass(Unit unit) {
    return static_cast<uint8_t>(unit);
}

inline constexpr uint8_t kUnrecognised = 255;
inline constexpr uint8_t kNoUnit = 0x80; // target bit: write the number alone

// Texts are read up to this many characters.
inline constexpr size_t kNotationTextLimit = 255;
// A buffer of this size holds any result for values in a control's range;
// longer results are cut to the buffer the caller gives.
inline constexpr size_t kNotationBuffer = 64;

// The class of the text's unit within the type; 255 when not recognised.
uint8_t classifyNotation(const char* text, ValueNotation type);

// The text's value in the type's base quantity.
double notationValue(const char* text, ValueNotation type);

// Reads `text` and writes it in the unit `target` names into out[0..outSize),
// always zero-terminated (a null text, or a target the type does not list,
// writes ""). A result longer than the buffer is cut.
void convertNotation(char* out, size_t outSize, const char* text, ValueNotation type, uint8_t target);

// Reads a number the way atof does: blanks, sign, digits, point, digits,
// exponent; 0 when the text does not start with a number.
double readNumber(const char* text);

// Formats like printf's "%[-][+]W.Pf"; always zero-terminated, cut to outSize.
void formatFixed(char* out, size_t outSize, double value, int width, int precision, bool leftAlign, bool plusSign);

// `decibels` written as "%-+6.4f dB", converted as a level to `target` and
// read back: the linear factor rounded by "%-10.8f" (LevelUnit::factor) or the
// whole sample level (LevelUnit::sampleLevel), as the effects that take
// decibel controls use it.
double decibelsThroughNotation(double decibels, LevelUnit target);

// ---- Values a person writes for a control whose steps show a quantity -------
// fxhost's --set and the LV2 plug-ins read such a value the same way: as the
// step whose shown text is nearest.

// The quantity a step's shown text ("150 ms", "2500 Hz", "-24 dB", "50 %")
// is in, when a person may write values of it: a frequency, a time, a level
// in decibels or a percentage.
std::optional<ValueNotation> shownQuantity(const char* shownText);

// Whether a value's unit class (classifyNotation) is one a person may write
// for the quantity: Hz or a note name, any time but samples, a level in %,
// per mille or dB, a fraction in % or per mille.
bool writableClass(ValueNotation type, uint8_t unitClass);

// How far apart two values of the quantity are as a person hears them:
// levels by their ratio (decibels), everything else by difference.
double quantityDistance(ValueNotation type, double a, double b);

// The index of the value nearest `wanted` (the first of equally near ones).
size_t nearestValue(const double* values, size_t count, double wanted, ValueNotation type);
