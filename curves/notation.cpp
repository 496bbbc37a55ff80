/*
 * Reads and writes notation texts, each a number followed by a unit suffix, for levels, ratios,
 * frequencies, repeats, times, fractions, plain numbers and angles. Reading classifies the suffix
 * into a unit class of the requested type. It then converts the number, or its colon-separated
 * fields, into the type's base quantity, such as milliseconds for times or turns for angles.
 * Writing runs the other way: a Writer gets the base value formatted for the target class, plus
 * that unit's name from the same table that reading matches. convertNotation joins the two steps,
 * and shownQuantity and nearestValue help callers pick a type and compare values.
 */
#include "notation.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

#include "frame/runtime.h"
#include "math/crmath.h"

namespace {

constexpr double kPi = std::numbers::pi;
// x dB reads as kSixDbBase^(x/3), so 6 dB gives kSixDbBase squared, about 2; writing decibels
// inverts this with logarithms to the same base.
constexpr double kSixDbBase = 1.41421356237;
// One semitone's ratio: twelve factors multiply to about 2.
constexpr double kSemitone = 1.05946309436;
// One cent's ratio, used for the ct unit the way kSemitone is used for st.
constexpr double kCent = 1.00057778951;
// The byte that the degree-based angle unit names are built from.
constexpr char kDegree = static_cast<char>(0xB0);

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// ASCII-only lowercasing: unit matching ignores letter case and compares other bytes, such as
// kDegree, exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text, cut to the length the notation reads.
struct Text {
    // One byte beyond the limit for the terminator, so chars is always a C string.
    char chars[kNotationTextLimit + 1];
    size_t length;
    explicit Text(const char* text) {
        // A null text reads as empty, and a longer text is cut at kNotationTextLimit characters.
        length = text == nullptr ? 0 : strnlen(text, kNotationTextLimit);
        if (length > 0) std::memcpy(chars, text, length);
        chars[length] = 0;
    }
    // The unit suffix: after the last digit or blank that precedes the
    // trailing run of other characters (trailing blanks included).
    const char* suffix() const {
        // For "1:30 m:s" the first loop stops at 's' and the second runs back over "m:s" to the
        // blank, giving "m:s". For "C-4" or "250" the last character is a digit, so the suffix is
        // empty.
        size_t i = length;
        while (i > 0 && chars[i - 1] == ' ') --i;
        while (i > 0 && !isDigit(chars[i - 1]) && chars[i - 1] != ' ') --i;
        return chars + i;
    }
    // Only the first character is checked, so blanks before a sign hide it. A sign marks percent
    // units as relative and a bare number as signedPlain.
    bool isSigned() const { return length > 0 && (chars[0] == '+' || chars[0] == '-'); }
};

// Compares whole strings ignoring ASCII case; both must end together, so "ms" does not match "m"
// and "%%" does not match "%".
bool sameUnit(const char* suffix, const char* unit) {
    for (; *suffix != 0 && *unit != 0; ++suffix, ++unit)
        if (lower(*suffix) != lower(*unit)) return false;
    return *suffix == 0 && *unit == 0;
}

// A unit's text and its class within the type.
template <class Unit>
struct UnitName {
    const char* text;
    Unit unit;
};

template <class Unit, size_t N>
int findIn(const char* suffix, const UnitName<Unit> (&units)[N]) {
    // The class of the table entry whose text equals the whole suffix, or -1. No table repeats a
    // text, so entry order never decides.
    for (const auto& u : units)
        if (sameUnit(suffix, u.text)) return unitClass(u.unit);
    return -1;
}

// The text a unit is written with: its entry in the type's table.
template <class Unit, size_t N>
constexpr const char* nameOf(const UnitName<Unit> (&units)[N], Unit unit) {
    // Null when the table has no entry for the unit; the Writer then carries no unit name.
    for (const auto& u : units)
        if (u.unit == unit) return u.text;
    return nullptr;
}

// Frequencies have a single text unit, matched and written directly rather than through a table.
constexpr char kHertz[] = "hz";
// Percent and per mille, which several types read the same way; each type's own table adds its
// other units.
constexpr UnitName<SharedUnit> kSharedUnits[] = {{"%", SharedUnit::percent}, {"%%", SharedUnit::perMille}};
// The a and r prefixes name absolute and relative percentages explicitly, where a bare % lets
// percentClass decide by the sign.
constexpr UnitName<LevelUnit> kLevelUnits[] = {{"a%", LevelUnit::absolutePercent}, {"a%%", LevelUnit::absolutePerMille},
                                               {"r%", LevelUnit::relativePercent}, {"r%%", LevelUnit::relativePerMille},
                                               {"db", LevelUnit::decibels},        {"lv", LevelUnit::sampleLevel}};
// st:ct is a colon notation: semitones, then cents in the field after the colon.
constexpr UnitName<RatioUnit> kRatioUnits[] = {
    {"a%", RatioUnit::absolutePercent},   {"a%%", RatioUnit::absolutePerMille}, {"r%", RatioUnit::relativePercent},
    {"r%%", RatioUnit::relativePerMille}, {"st", RatioUnit::semitones},         {"ct", RatioUnit::cents},
    {"st:ct", RatioUnit::semitonesCents}};
constexpr UnitName<RepeatsUnit> kRepeatsUnits[] = {
    {"%", RepeatsUnit::percent}, {"%%", RepeatsUnit::perMille}, {"rpts", RepeatsUnit::repeats}};
// Compound names share endings with shorter ones, but sameUnit compares whole suffixes, so "h:m:s"
// and "m:s" stay distinct.
constexpr UnitName<TimeUnit> kTimeUnits[] = {{"h", TimeUnit::hours},
                                             {"m", TimeUnit::minutes},
                                             {"s", TimeUnit::seconds},
                                             {"ms", TimeUnit::milliseconds},
                                             {"s:ms", TimeUnit::secondsMilliseconds},
                                             {"m:s", TimeUnit::minutesSeconds},
                                             {"h:m", TimeUnit::hoursMinutes},
                                             {"m:s:ms", TimeUnit::minutesSecondsMilliseconds},
                                             {"h:m:s", TimeUnit::hoursMinutesSeconds},
                                             {"h:m:s:ms", TimeUnit::hoursMinutesSecondsMilliseconds},
                                             {"sv", TimeUnit::samples},
                                             {"pf", TimeUnit::palFrames},
                                             {"nf", TimeUnit::ntscFrames},
                                             {"mf", TimeUnit::filmFrames},
                                             {"s:pf", TimeUnit::secondsPalFrames},
                                             {"m:s:pf", TimeUnit::minutesSecondsPalFrames},
                                             {"h:m:s:pf", TimeUnit::hoursMinutesSecondsPalFrames},
                                             {"s:nf", TimeUnit::secondsNtscFrames},
                                             {"m:s:nf", TimeUnit::minutesSecondsNtscFrames},
                                             {"h:m:s:nf", TimeUnit::hoursMinutesSecondsNtscFrames},
                                             {"s:mf", TimeUnit::secondsFilmFrames},
                                             {"m:s:mf", TimeUnit::minutesSecondsFilmFrames},
                                             {"h:m:s:mf", TimeUnit::hoursMinutesSecondsFilmFrames}};
// Degree-based names are built as arrays because they contain the kDegree byte.
constexpr char kDegreeUnit[] = {kDegree, 0};
constexpr char kDegreeMin[] = {kDegree, ':', '\'', 0};
constexpr char kDegreeMinSec[] = {kDegree, ':', '\'', ':', '"', 0};
// An angle suffix that matches none of these is read as turns, the angle type's base quantity.
constexpr UnitName<AngleUnit> kAngleUnits[] = {{"%", AngleUnit::percent},
                                               {"%%", AngleUnit::perMille},
                                               {kDegreeUnit, AngleUnit::degrees},
                                               {"'", AngleUnit::arcMinutes},
                                               {"\"", AngleUnit::arcSeconds},
                                               {"':\"", AngleUnit::arcMinutesSeconds},
                                               {kDegreeMin, AngleUnit::degreesMinutes},
                                               {kDegreeMinSec, AngleUnit::degreesMinutesSeconds},
                                               {"rad", AngleUnit::radians},
                                               {"grd", AngleUnit::grads}};

// Percent units of the level and ratio types: relative when signed.
int percentClass(const Text& t, const char* suffix) {
    // Only % and %% are handled here, so "r%" or "a%" falls through to the type's own table. A
    // leading sign turns a bare % into the relative class.
    const int shared = findIn(suffix, kSharedUnits);
    if (shared == unitClass(SharedUnit::percent))
        return unitClass(t.isSigned() ? LevelUnit::relativePercent : LevelUnit::absolutePercent);
    if (shared == unitClass(SharedUnit::perMille))
        return unitClass(t.isSigned() ? LevelUnit::relativePerMille : LevelUnit::absolutePerMille);
    return -1;
}

// The class found, or `otherwise` when the suffix names none of the type's.
uint8_t classOr(int unit, uint8_t otherwise) { return unit < 0 ? otherwise : static_cast<uint8_t>(unit); }

uint8_t classify(const Text& t, ValueNotation type) {
    const char* suffix = t.suffix();
    // Each type with no matching unit either falls back to a default class (factor, share, plain,
    // turns) or reports kUnrecognised (frequency, time).
    switch (type) {
    case ValueNotation::level: {
        const int percent = percentClass(t, suffix);
        return classOr(percent >= 0 ? percent : findIn(suffix, kLevelUnits), unitClass(LevelUnit::factor));
    }
    case ValueNotation::ratio: {
        const int percent = percentClass(t, suffix);
        return classOr(percent >= 0 ? percent : findIn(suffix, kRatioUnits), unitClass(RatioUnit::factor));
    }
    case ValueNotation::frequency: {
        // Case-insensitive, so "440 Hz" is hertz.
        if (sameUnit(suffix, kHertz)) return unitClass(FrequencyUnit::hertz);
        // A note name: a letter, then "-" or "#", then the octave.
        size_t i = 0;
        while (i < t.length && t.chars[i] == ' ') ++i;
        // Only the second non-blank character is checked here; noteFrequency checks the letter and
        // the octave.
        if (i + 1 < t.length && (t.chars[i + 1] == '-' || t.chars[i + 1] == '#')) return unitClass(FrequencyUnit::note);
        return kUnrecognised;
    }
    case ValueNotation::repeats: return classOr(findIn(suffix, kRepeatsUnits), unitClass(RepeatsUnit::share));
    // A time needs a unit, so a bare number is unrecognised.
    case ValueNotation::time: return classOr(findIn(suffix, kTimeUnits), kUnrecognised);
    case ValueNotation::fraction: return classOr(findIn(suffix, kSharedUnits), unitClass(SharedUnit::plain));
    case ValueNotation::number:
        // A bare signed number such as "-3" is signedPlain; an unsigned number or any suffix gives
        // plain.
        return unitClass(*suffix == 0 && t.isSigned() ? NumberUnit::signedPlain : NumberUnit::plain);
    case ValueNotation::angle: return classOr(findIn(suffix, kAngleUnits), unitClass(AngleUnit::turns));
    }
    // Reached only for a type value outside the enumeration.
    return kUnrecognised;
}

// "a/b" as a ÷ b (0 when b reads as 0); without "/" the whole number.
double fractionValue(const Text& t) {
    // "3/4" gives 0.75 and "3/0" gives 0; readNumber stops at the slash, so the numerator is the
    // text before it.
    const char* slash = std::strchr(t.chars, '/');
    if (slash == nullptr) return readNumber(t.chars);
    const double divisor = readNumber(slash + 1);
    return divisor == 0.0 ? 0.0 : readNumber(t.chars) / divisor;
}

// The numbers of a colon notation: the start, and after each of the first
// three colons (0 where there is no such colon).
struct Fields {
    double values[4] = {0, 0, 0, 0};
    explicit Fields(const Text& t) {
        const char* p = t.chars;
        values[0] = readNumber(p);
        // "1:30:250 m:s:ms" gives 1, 30, 250 and 0. Each field is read from just after its colon,
        // and readNumber ignores the unit text after the last number.
        for (int i = 1; i < 4; ++i) {
            p = std::strchr(p, ':');
            if (p == nullptr) break;
            values[i] = readNumber(++p);
        }
    }
    double operator[](size_t i) const { return values[i]; }
};

double noteFrequency(const Text& t) {
    size_t i = 0;
    while (i < t.length && t.chars[i] == ' ') ++i;
    const char letter = lower(t.chars[i]);
    const char sign = i + 1 < t.length ? t.chars[i + 1] : 0;
    const char octave = i + 2 < t.length ? t.chars[i + 2] : 0;
    // h is an alias of b, and e and b have no sharp name.
    static constexpr struct {
        char letter;
        int natural, sharp; // -1: no such name
    } kNames[] = {{'c', 0, 1}, {'d', 2, 3},  {'e', 4, -1},  {'f', 5, 6},
                  {'g', 7, 8}, {'a', 9, 10}, {'b', 11, -1}, {'h', 11, -1}};
    int semitone = -1;
    for (const auto& n : kNames)
        if (n.letter == letter) semitone = sign == '-' ? n.natural : sign == '#' ? n.sharp : -1;
    // An unknown letter, a second character other than - or #, an impossible sharp, or a non-digit
    // octave all give 1.0.
    if (semitone < 0 || !isDigit(octave)) return 1.0;
    // Octave n starts from 55 × 2^n and then steps up semitone + 3 times. "A-4" gives 55 × 16 ×
    // kSemitone^12, about 1760, and "C-0" gives 55 × kSemitone^3, about 65.4.
    double frequency = 55.0 * static_cast<double>(1 << (octave - '0'));
    for (int k = 0; k < semitone + 3; ++k) frequency *= kSemitone;
    return frequency;
}

// Video frames per millisecond of a frame unit: "pf" counts 25 frames per
// second, "nf" 30 and "mf" 24.
double framesPerMs(TimeUnit unit) {
    // Frame rates divided by 1000, so 25 frames per second is 0.025 per millisecond. Every unit
    // not in the NTSC or film cases, including units that are not frames, gets the PAL rate.
    switch (unit) {
    case TimeUnit::ntscFrames:
    case TimeUnit::secondsNtscFrames:
    case TimeUnit::minutesSecondsNtscFrames:
    case TimeUnit::hoursMinutesSecondsNtscFrames: return 0.03;
    case TimeUnit::filmFrames:
    case TimeUnit::secondsFilmFrames:
    case TimeUnit::minutesSecondsFilmFrames:
    case TimeUnit::hoursMinutesSecondsFilmFrames: return 0.024;
    default: return 0.025;
    }
}

// Each type's base quantity from the text's number (x) or its fields, by the
// text's unit class; nullopt for a class the function does not know.

// The units the level, ratio, repeats, fraction and angle types share.
std::optional<double> sharedValue(const Text& t, double x, uint8_t unit) {
    switch (static_cast<SharedUnit>(unit)) {
    // Plain reads a fraction or a number: "1/4" gives 0.25, and here "25 %" gives 0.25 as well.
    case SharedUnit::plain: return fractionValue(t);
    case SharedUnit::percent: return x / 100;
    case SharedUnit::perMille: return x / 1000;
    }
    return std::nullopt;
}

// The relative percent and per mille of the level and ratio types.
std::optional<double> relativeValue(double x, uint8_t unit) {
    // Offsets from 1: +10 in relative percent gives 1.1, and -5 in relative per mille gives 0.995.
    if (unit == unitClass(LevelUnit::relativePercent)) return x / 100 + 1;
    if (unit == unitClass(LevelUnit::relativePerMille)) return x / 1000 + 1;
    return std::nullopt;
}

std::optional<double> levelValue(const Text& t, double x, LevelUnit unit) {
    switch (unit) {
    case LevelUnit::decibels: {
        // A text starting with inf, in any case, is silence at 0, whatever number precedes the
        // unit.
        const bool infinite =
            t.length >= 3 && lower(t.chars[0]) == 'i' && lower(t.chars[1]) == 'n' && lower(t.chars[2]) == 'f';
        // In effect 2^(x/6): -6 dB gives about 0.5.
        return infinite ? 0.0 : crmath::pow(kSixDbBase, x / 3);
    }
    // 16-bit sample values, so 16384 lv gives 0.5.
    case LevelUnit::sampleLevel: return x / 32768;
    default: return std::nullopt;
    }
}

std::optional<double> ratioValue(const Text& t, double x, RatioUnit unit) {
    switch (unit) {
    // +12 st gives about 2 and -12 st about 0.5.
    case RatioUnit::semitones: return crmath::pow(kSemitone, x);
    case RatioUnit::cents: return crmath::pow(kCent, x);
    case RatioUnit::semitonesCents: {
        const Fields fields(t);
        // Cents are hundredths of a semitone: "2:50 st:ct" gives kSemitone^2.5.
        return crmath::pow(kSemitone, fields[0] + fields[1] / 100);
    }
    default: return std::nullopt;
    }
}

std::optional<double> frequencyValue(const Text& t, double x, FrequencyUnit unit) {
    switch (unit) {
    case FrequencyUnit::hertz: return x;
    case FrequencyUnit::note: return noteFrequency(t);
    }
    return std::nullopt;
}

std::optional<double> timeValue(const Text& t, double x, TimeUnit unit) {
    const Fields v(t);
    const double perMs = framesPerMs(unit);
    // Milliseconds are the base, except that samples pass through as a count. "1:30 m:s" gives
    // 90000, and "50 pf" gives 50 / 0.025 = 2000.
    switch (unit) {
    case TimeUnit::hours: return x * 3600000;
    case TimeUnit::minutes: return x * 60000;
    case TimeUnit::seconds: return x * 1000;
    case TimeUnit::milliseconds:
    case TimeUnit::samples: return x;
    case TimeUnit::secondsMilliseconds: return v[0] * 1000 + v[1];
    case TimeUnit::minutesSeconds: return v[0] * 60000 + v[1] * 1000;
    case TimeUnit::hoursMinutes: return v[0] * 3600000 + v[1] * 60000;
    case TimeUnit::minutesSecondsMilliseconds: return v[0] * 60000 + v[1] * 1000 + v[2];
    case TimeUnit::hoursMinutesSeconds: return v[0] * 3600000 + v[1] * 60000 + v[2] * 1000;
    case TimeUnit::hoursMinutesSecondsMilliseconds: return v[0] * 3600000 + v[1] * 60000 + v[2] * 1000 + v[3];
    case TimeUnit::palFrames:
    case TimeUnit::ntscFrames:
    case TimeUnit::filmFrames: return x / perMs;
    case TimeUnit::secondsPalFrames:
    case TimeUnit::secondsNtscFrames:
    case TimeUnit::secondsFilmFrames: return v[0] * 1000 + v[1] / perMs;
    case TimeUnit::minutesSecondsPalFrames:
    case TimeUnit::minutesSecondsNtscFrames:
    case TimeUnit::minutesSecondsFilmFrames: return v[0] * 60000 + v[1] * 1000 + v[2] / perMs;
    case TimeUnit::hoursMinutesSecondsPalFrames:
    case TimeUnit::hoursMinutesSecondsNtscFrames:
    case TimeUnit::hoursMinutesSecondsFilmFrames: return v[0] * 3600000 + v[1] * 60000 + v[2] * 1000 + v[3] / perMs;
    }
    return std::nullopt;
}

std::optional<double> angleValue(const Text& t, double x, AngleUnit unit) {
    const Fields v(t);
    // Turns are the base: "90 °" gives 0.25 and "200 grd" gives 0.5. Percent and per mille are
    // handled by sharedValue, which baseValue tries first.
    switch (unit) {
    case AngleUnit::degrees: return x / 360;
    case AngleUnit::arcMinutes: return x / 21600;
    case AngleUnit::arcSeconds: return x / 1296000;
    case AngleUnit::arcMinutesSeconds: return v[0] / 21600 + v[1] / 1296000;
    case AngleUnit::degreesMinutes: return v[0] / 360 + v[1] / 21600;
    case AngleUnit::degreesMinutesSeconds: return v[0] / 360 + v[1] / 21600 + v[2] / 1296000;
    case AngleUnit::radians: return x / (2 * kPi);
    case AngleUnit::grads: return x / 400;
    default: return std::nullopt;
    }
}

// The text's value in its type's base quantity; 1 for a unit class the type
// does not list.
double baseValue(const Text& t, ValueNotation type, uint8_t unit) {
    // The number before any unit, which most single-unit classes scale; colon and fraction
    // notations read their own fields.
    const double x = readNumber(t.chars);
    std::optional<double> value;
    switch (type) {
    case ValueNotation::level:
        // Each reader returns nullopt for a class it does not handle, so the chain stops at the
        // first one that does. A class that no reader takes becomes 1.0 at the end.
        if (!(value = sharedValue(t, x, unit)) && !(value = relativeValue(x, unit)))
            value = levelValue(t, x, static_cast<LevelUnit>(unit));
        break;
    case ValueNotation::ratio:
        if (!(value = sharedValue(t, x, unit)) && !(value = relativeValue(x, unit)))
            value = ratioValue(t, x, static_cast<RatioUnit>(unit));
        break;
    case ValueNotation::repeats:
        // "4 rpts" gives a share of 0.25.
        if (!(value = sharedValue(t, x, unit)) && unit == unitClass(RepeatsUnit::repeats)) value = 1 / x;
        break;
    case ValueNotation::fraction: value = sharedValue(t, x, unit); break;
    case ValueNotation::angle:
        if (!(value = sharedValue(t, x, unit))) value = angleValue(t, x, static_cast<AngleUnit>(unit));
        break;
    case ValueNotation::frequency: value = frequencyValue(t, x, static_cast<FrequencyUnit>(unit)); break;
    case ValueNotation::time: value = timeValue(t, x, static_cast<TimeUnit>(unit)); break;
    case ValueNotation::number:
        if (unit == unitClass(NumberUnit::plain)) value = x;
        break;
    }
    return value.value_or(1.0);
}

// A result being written: a number, then an optional unit.
struct Writer {
    // formatFixed caps its output to this size, so every fixed result fits.
    char text[512] = {};
    // Null means no unit name, and convertNotation then writes the number alone.
    const char* unit = nullptr;
    // writeValue stops trying writers once this is set, and convertNotation writes nothing while
    // it is false.
    bool written = false;

    // Returns the Writer so that with() can attach the unit name in the same expression.
    Writer& fixed(double value, int width, int precision, bool left, bool plus = false) {
        formatFixed(text, sizeof text, value, width, precision, left, plus);
        written = true;
        return *this;
    }
    void with(const char* unitName) { unit = unitName; }
    // Fields joined by colons, each zero-padded to digits characters: {1, 5} with 2 digits gives
    // "01:05". A negative value puts its sign before the zeros, so -3 with 3 digits gives "-03",
    // as printf's %03d would.
    void integers(const int16_t* values, int count, int digits) {
        size_t n = 0;
        for (int i = 0; i < count; ++i) {
            if (i > 0) text[n++] = ':';
            char digitsText[16];
            auto [end, ec] = std::to_chars(digitsText, digitsText + sizeof digitsText, static_cast<int>(values[i]));
            (void)ec;
            const size_t length = static_cast<size_t>(end - digitsText);
            const bool negative = digitsText[0] == '-';
            // "%0Nd": the sign first, then zeros up to N characters in all.
            if (negative) text[n++] = '-';
            for (size_t pad = length; pad < static_cast<size_t>(digits); ++pad) text[n++] = '0';
            std::memcpy(text + n, digitsText + (negative ? 1 : 0), length - (negative ? 1 : 0));
            n += length - (negative ? 1 : 0);
        }
        text[n] = 0;
        written = true;
    }
    void literal(const char* s) {
        // Copies at most 511 bytes, so the final byte stays zero from the initializer and the text
        // stays terminated.
        std::strncpy(text, s, sizeof text - 1);
        written = true;
    }
};

// A time code's units from the longest to the shortest, and how its last
// field counts: milliseconds in three digits, or video frames in two.
struct TimeCode {
    TimeUnit units[4];
    bool frames;
};
// One row per time-code family: milliseconds, then PAL, NTSC and film frames. units[k] is the form
// that starts at field k, so dropping leading fields picks the matching name.
constexpr TimeCode kTimeCodes[] = {
    {{TimeUnit::hoursMinutesSecondsMilliseconds, TimeUnit::minutesSecondsMilliseconds, TimeUnit::secondsMilliseconds,
      TimeUnit::milliseconds},
     false},
    {{TimeUnit::hoursMinutesSecondsPalFrames, TimeUnit::minutesSecondsPalFrames, TimeUnit::secondsPalFrames,
      TimeUnit::palFrames},
     true},
    {{TimeUnit::hoursMinutesSecondsNtscFrames, TimeUnit::minutesSecondsNtscFrames, TimeUnit::secondsNtscFrames,
      TimeUnit::ntscFrames},
     true},
    {{TimeUnit::hoursMinutesSecondsFilmFrames, TimeUnit::minutesSecondsFilmFrames, TimeUnit::secondsFilmFrames,
      TimeUnit::filmFrames},
     true},
};

// The time code written by `unit`, its longest form; null for other units.
const TimeCode* timeCodeOf(TimeUnit unit) {
    // Only each family's longest form matches, so a shorter target such as m:s:ms writes nothing.
    for (const TimeCode& code : kTimeCodes)
        if (code.units[0] == unit) return &code;
    return nullptr;
}

void writeTimeCode(Writer& w, double e, const TimeCode& code) {
    const int16_t hours = static_cast<int16_t>(toInt32(e / 3600000));
    e -= hours * 3600000.0;
    const int16_t minutes = static_cast<int16_t>(toInt32(e / 60000));
    e -= minutes * 60000.0;
    const int16_t seconds = static_cast<int16_t>(toInt32(e / 1000));
    e -= seconds * 1000.0;
    int16_t rest = static_cast<int16_t>(toInt32(e));
    int digits = 3;
    if (code.frames) {
        // The millisecond remainder becomes frames at the family's rate, written in two digits.
        rest = static_cast<int16_t>(toInt32(rest * framesPerMs(code.units[0])));
        digits = 2;
    }
    const int16_t fields[4] = {hours, minutes, seconds, rest};
    // With milliseconds, 61250 splits into 0 h, 1 m, 1 s and 250. Hours are zero, so first is 1:
    // head writes "01:01", tail "250", and the unit is units[1], giving "01:01:250 m:s:ms".
    const int first = hours > 0 ? 0 : minutes > 0 ? 1 : seconds > 0 ? 2 : 3;
    // Leading fields have two digits; the last has three for milliseconds.
    Writer head, tail;
    if (first < 3) head.integers(fields + first, 3 - first, 2);
    tail.integers(fields + 3, 1, digits);
    // head stays unwritten when only the last field remains, and then no colon is added.
    std::strcpy(w.text, head.written ? head.text : "");
    if (head.written) std::strcat(w.text, ":");
    std::strcat(w.text, tail.text);
    w.written = true;
    w.unit = nameOf(kTimeUnits, code.units[first]);
}

// "%7ld" of the truncated value.
void writeWhole(Writer& w, double v) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, static_cast<long long>(toInt64(v)));
    (void)ec;
    *end = 0;
    const size_t length = static_cast<size_t>(end - digits);
    size_t n = 0;
    // Right-aligned in seven characters; a longer number is written in full.
    for (size_t pad = length; pad < 7; ++pad) w.text[n++] = ' ';
    std::memcpy(w.text + n, digits, length + 1);
    w.written = true;
}

// Each type's text of the base value v in a unit of the type; nothing
// written for a unit the type does not write.

// The units the level, ratio, repeats, fraction and angle types share.
void writeShared(Writer& w, double v, SharedUnit unit) {
    switch (unit) {
    // Left-aligned with eight decimals, a form that fractionValue reads back as a plain number.
    case SharedUnit::plain: w.fixed(v, 10, 8, true); break;
    // 0.25 writes as "25" with the % name.
    case SharedUnit::percent: w.fixed(v * 100, 3, 0, true).with(nameOf(kSharedUnits, unit)); break;
    case SharedUnit::perMille: w.fixed(v * 1000, 4, 0, true).with(nameOf(kSharedUnits, unit)); break;
    }
}

// The relative percent and per mille of the level and ratio types, written
// with the shared units' names.
void writeRelative(Writer& w, double v, uint8_t unit) {
    // The forced sign keeps the text signed even when non-negative, which percentClass reads as a
    // relative class.
    if (unit == unitClass(LevelUnit::relativePercent))
        w.fixed(v * 100, 3, 0, true, true).with(nameOf(kSharedUnits, SharedUnit::percent));
    if (unit == unitClass(LevelUnit::relativePerMille))
        w.fixed(v * 1000, 4, 0, true, true).with(nameOf(kSharedUnits, SharedUnit::perMille));
}

void writeLevel(Writer& w, double v, LevelUnit unit) {
    switch (unit) {
    case LevelUnit::decibels:
        w.unit = nameOf(kLevelUnits, unit);
        // Zero has no logarithm, so it is written as inf, which levelValue reads back as 0.
        if (v == 0) return w.literal("inf");
        // 6 × log2|v|: 2 writes as "+6.0000" and 0.5 as "-6.0000".
        return void(w.fixed(crmath::log(std::abs(v)) * 3 / crmath::log(kSixDbBase), 6, 4, true, true));
    // × 32767, where reading divides by 32768.
    case LevelUnit::sampleLevel: return w.fixed(v * 32767, 5, 0, true).with(nameOf(kLevelUnits, unit));
    default: break;
    }
}

void writeRatio(Writer& w, double v, RatioUnit unit) {
    switch (unit) {
    case RatioUnit::semitones:
        // The inverse of ratioValue's powers, in whole units: 2 writes as "+12" semitones.
        return w.fixed(crmath::log(v) / crmath::log(kSemitone), 3, 0, true, true).with(nameOf(kRatioUnits, unit));
    case RatioUnit::cents:
        return w.fixed(crmath::log(v) / crmath::log(kCent), 4, 0, true, true).with(nameOf(kRatioUnits, unit));
    default: break;
    }
}

void writeFrequency(Writer& w, double v, FrequencyUnit unit) {
    switch (unit) {
    case FrequencyUnit::hertz:
        w.unit = kHertz;
        // From 10000 Hz up the decimals are dropped: 440 writes as "440.000000" and 12000 as
        // "12000".
        return void(v < 10000 ? w.fixed(v, 11, 6, true) : w.fixed(v, 5, 0, true));
    case FrequencyUnit::note: return void(w.fixed(v, 6, 4, true)); // the frequency, without a unit
    }
}

void writeTime(Writer& w, double e, TimeUnit unit) {
    const char* name = nameOf(kTimeUnits, unit);
    // e is in milliseconds: 90000 writes as "1.5000" in minutes and "90.0000" in seconds.
    switch (unit) {
    case TimeUnit::hours: return w.fixed(e / 3600000, 6, 4, true).with(name);
    case TimeUnit::minutes: return w.fixed(e / 60000, 7, 4, true).with(name);
    case TimeUnit::seconds: return w.fixed(e / 1000, 7, 4, true).with(name);
    case TimeUnit::milliseconds: return w.fixed(e, 7, 4, true).with(name);
    case TimeUnit::samples: writeWhole(w, e); return w.with(name);
    case TimeUnit::palFrames:
    case TimeUnit::ntscFrames:
    // Frame counts are right-aligned, unlike the other single time units.
    case TimeUnit::filmFrames: return w.fixed(e * framesPerMs(unit), 7, 4, false).with(name);
    default:
        if (const TimeCode* code = timeCodeOf(unit)) writeTimeCode(w, e, *code);
        break;
    }
}

void writeAngle(Writer& w, double v, AngleUnit unit) {
    const char* name = nameOf(kAngleUnits, unit);
    switch (unit) {
    // v is in turns, so 0.25 writes as "90.0000" with the degree name. The compound angle units,
    // grads and turns write nothing here.
    case AngleUnit::degrees: return w.fixed(v * 360, 6, 4, true).with(name);
    case AngleUnit::arcMinutes: return w.fixed(v * 21600, 7, 4, true).with(name);
    case AngleUnit::arcSeconds: return w.fixed(v * 1296000, 7, 4, true).with(name);
    case AngleUnit::radians: return w.fixed(v * 2 * kPi, 7, 4, true).with(name);
    default: break;
    }
}

void writeValue(Writer& w, double v, ValueNotation type, uint8_t unit) {
    // Shared units are tried first. A class that writes no shared unit leaves w unwritten, and the
    // type's own writer runs.
    const bool shares = type == ValueNotation::level || type == ValueNotation::ratio ||
                        type == ValueNotation::repeats || type == ValueNotation::fraction ||
                        type == ValueNotation::angle;
    if (shares) writeShared(w, v, static_cast<SharedUnit>(unit));
    if (w.written) return;
    switch (type) {
    case ValueNotation::level:
        writeRelative(w, v, unit);
        if (!w.written) writeLevel(w, v, static_cast<LevelUnit>(unit));
        break;
    case ValueNotation::ratio:
        writeRelative(w, v, unit);
        if (!w.written) writeRatio(w, v, static_cast<RatioUnit>(unit));
        break;
    case ValueNotation::frequency: writeFrequency(w, v, static_cast<FrequencyUnit>(unit)); break;
    case ValueNotation::repeats:
        // The inverse of reading: a share of 0.25 writes as "4.0000" with the rpts name.
        if (unit == unitClass(RepeatsUnit::repeats))
            w.fixed(1 / v, 7, 4, false).with(nameOf(kRepeatsUnits, RepeatsUnit::repeats));
        break;
    case ValueNotation::time: writeTime(w, v, static_cast<TimeUnit>(unit)); break;
    case ValueNotation::angle: writeAngle(w, v, static_cast<AngleUnit>(unit)); break;
    case ValueNotation::number:
        // Only the plain class writes a number; other number classes leave w unwritten.
        if (unit == unitClass(NumberUnit::plain)) w.fixed(v, 7, 4, true);
        break;
    case ValueNotation::fraction: break;
    }
}

void copyOut(char* out, size_t outSize, const char* text) {
    // A null or zero-sized buffer is left untouched; otherwise at most outSize - 1 characters are
    // copied and the copy is terminated.
    if (out == nullptr || outSize == 0) return;
    const size_t length = strnlen(text, outSize - 1);
    std::memcpy(out, text, length);
    out[length] = 0;
}

} // namespace

double readNumber(const char* text) {
    if (text == nullptr) return 0.0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    // The sign is taken here because std::from_chars does not accept a leading +.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* start = p;
    size_t digits = 0;
    while (isDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p, ++digits;
    }
    // A mantissa with no digit reads as 0, so ".", "-" and "inf" all give 0.
    if (digits == 0) return 0.0;
    // An exponent is taken only when digits follow it, so "2e" and "2e+x" both read as 2.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            p = q;
        }
    }
    double value = 0.0;
    // Only the scanned span is parsed, so unit text such as " dB" never reaches from_chars.
    const auto result = std::from_chars(start, p, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // atof gives infinity for overflow and 0 for underflow.
        const char* e = start;
        while (e < p && *e != 'e' && *e != 'E') ++e;
        // "1e-400" gives 0 and "1e400" gives infinity.
        value = (e < p && e[1] == '-') ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

void formatFixed(char* out, size_t outSize, double value, int width, int precision, bool leftAlign, bool plusSign) {
    if (out == nullptr || outSize == 0) return;
    char number[400];
    size_t n = 0;
    // Tested with signbit rather than value >= 0, so -0.0 gets no plus sign while +0.0 does.
    if (plusSign && !std::signbit(value)) number[n++] = '+';
    auto [end, ec] = std::to_chars(number + n, number + sizeof number - 1, value, std::chars_format::fixed, precision);
    // A number that does not fit leaves only the optional sign.
    if (ec != std::errc()) end = number + n;
    *end = 0;
    const size_t length = static_cast<size_t>(end - number);
    char padded[512];
    // 2.5 with width 6, precision 2 and right alignment gives "  2.50"; a number wider than width
    // is never cut here.
    size_t pad = static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    size_t k = 0;
    if (!leftAlign)
        for (; pad > 0; --pad) padded[k++] = ' ';
    std::memcpy(padded + k, number, length);
    k += length;
    for (; pad > 0; --pad) padded[k++] = ' ';
    padded[k] = 0;
    // The padded text is truncated to the caller's buffer.
    copyOut(out, outSize, padded);
}

uint8_t classifyNotation(const char* text, ValueNotation type) { return classify(Text(text), type); }

// The number is read in the unit that the text's own suffix names.
double notationValue(const char* text, ValueNotation type) {
    const Text t(text);
    return baseValue(t, type, classify(t, type));
}

void convertNotation(char* out, size_t outSize, const char* text, ValueNotation type, uint8_t target) {
    // The output is emptied first, so a null text or a target the type cannot write leaves an
    // empty string.
    copyOut(out, outSize, "");
    if (text == nullptr) return;
    const Text t(text);
    const double v = baseValue(t, type, classify(t, type));
    Writer w;
    // The low seven bits choose the unit class; the kNoUnit bit only suppresses the unit name.
    writeValue(w, v, type, target & 0x7F);
    if (!w.written) return;
    char result[600];
    std::strcpy(result, w.text);
    if (w.unit != nullptr && (target & kNoUnit) == 0) {
        // Trailing padding is removed before one blank and the unit name: "90.0000" with "s" gives
        // "90.0000 s".
        size_t end = std::strlen(result);
        while (end > 0 && result[end - 1] == ' ') --end;
        result[end++] = ' ';
        std::strcpy(result + end, w.unit);
    }
    const char* start = result;
    while (*start == ' ') ++start;
    copyOut(out, outSize, start);
}

double decibelsThroughNotation(double decibels, LevelUnit target) {
    char text[kNotationBuffer];
    // Three bytes are held back so that strcat can append " dB" inside the buffer.
    formatFixed(text, sizeof text - 3, decibels, 6, 4, true, true);
    std::strcat(text, " dB");
    char converted[kNotationBuffer];
    convertNotation(converted, sizeof converted, text, ValueNotation::level, unitClass(target));
    // The result is the number as the target unit's text shows it, rounded to that text's
    // precision.
    return readNumber(converted);
}

std::optional<ValueNotation> shownQuantity(const char* shownText) {
    // Tried in the order frequency, time, level, fraction, and the first match wins. A note name,
    // "sv" samples or a plain number gives nullopt.
    if (classifyNotation(shownText, ValueNotation::frequency) == unitClass(FrequencyUnit::hertz))
        return ValueNotation::frequency;
    if (writableClass(ValueNotation::time, classifyNotation(shownText, ValueNotation::time)))
        return ValueNotation::time;
    if (classifyNotation(shownText, ValueNotation::level) == unitClass(LevelUnit::decibels))
        return ValueNotation::level;
    if (classifyNotation(shownText, ValueNotation::fraction) == unitClass(SharedUnit::percent))
        return ValueNotation::fraction;
    return std::nullopt;
}

bool writableClass(ValueNotation type, uint8_t cls) {
    switch (type) {
    case ValueNotation::frequency:
        return cls == unitClass(FrequencyUnit::hertz) || cls == unitClass(FrequencyUnit::note);
    // Every recognised time unit except samples.
    case ValueNotation::time: return cls != kUnrecognised && cls != unitClass(TimeUnit::samples);
    case ValueNotation::level:
        // The level classes from absolutePercent through decibels, in LevelUnit's order.
        return cls >= unitClass(LevelUnit::absolutePercent) && cls <= unitClass(LevelUnit::decibels);
    case ValueNotation::fraction:
        return cls == unitClass(SharedUnit::percent) || cls == unitClass(SharedUnit::perMille);
    default: return false;
    }
}

double quantityDistance(ValueNotation type, double a, double b) {
    // Levels compare by ratio, so 1 and 2 are as far apart as 2 and 4; other types compare by
    // difference.
    if (type == ValueNotation::level) return std::abs(crmath::log(a / b));
    return std::abs(a - b);
}

size_t nearestValue(const double* values, size_t count, double wanted, ValueNotation type) {
    size_t nearest = 0;
    // Strict less-than keeps the earlier index on a tie. With count 0 or 1 the result is 0.
    for (size_t i = 1; i < count; ++i)
        if (quantityDistance(type, values[i], wanted) < quantityDistance(type, values[nearest], wanted)) nearest = i;
    return nearest;
}
