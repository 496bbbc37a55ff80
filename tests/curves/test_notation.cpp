// Value notation: classification, conversion and writing, as tables.
#include <gmock/gmock.h>

#include <string>

#include "curves/notation.h"

namespace {

using N = ValueNotation;

// The buffer is prefilled with 'x' so that anything convertNotation leaves unwritten shows in the
// result, which is read up to the first terminator.
std::string convert(const std::string& text, N type, uint8_t target, size_t size = kNotationBuffer) {
    std::vector<char> out(size, 'x');
    convertNotation(out.data(), out.size(), text.c_str(), type, target);
    return out.data();
}

const std::string kDegree = "\xB0";

} // namespace

TEST(Notation, Conversions) {
    struct Case {
        std::string text;
        N type;
        uint8_t target;
        std::string expected;
    };
    // Decibels count six per doubling, so −3 dB is 2^(−1/2) = 0.70710678 rather than 10^(−3/20),
    // and target 6 scales it by 32768 to 23170 lv. Frame rates turn 5 pf into 200 ms and "1:15
    // s:nf" into 1000 + 15·1000/30 = 1500 ms.
    const Case cases[] = {
        {"-3.0000 dB", N::level, 0, "0.70710678"},
        {"-3.0000 dB", N::level, 6, "23170 lv"},
        {"+6 dB", N::level, 0, "2.00000000"},
        {"inf db", N::level, 0, "0.00000000"},
        {"0", N::level, 5, "inf db"},
        {"50 %", N::level, 0, "0.50000000"},
        {"+50 %", N::level, 0, "1.50000000"},
        {"3/4", N::level, 0, "0.75000000"},
        {"1/0", N::level, 0, "0.00000000"},
        {"0.5", N::level, 1, "50 %"},
        {"0.5", N::level, 3, "+50 %"},
        {"2", N::level, 5, "+6.0000 db"}, // six decibels per doubling
        {"2", N::level, 5 | kNoUnit, "+6.0000"},
        {" 2.50000 Hz", N::frequency, 0, "2.500000 hz"},
        {"12345 hz", N::frequency, 0, "12345 hz"},
        {"A-2", N::frequency, 0, "440.000000 hz"},
        {"C-0", N::frequency, 1, "65.4064"},
        {"a#4", N::frequency, 1, "1864.6550"},
        {"Hz", N::frequency, 0, "0.000000 hz"},
        {"E#2", N::frequency, 0, "1.000000 hz"},
        {"45.0 " + kDegree, N::angle, 9, "0.7854 rad"},
        {"90 " + kDegree, N::angle, 0, "0.25000000"},
        {"1:30 m:s", N::time, 3, "90000.0000 ms"},
        {"1:30 m:s", N::time, 9, "01:30:000 m:s:ms"},
        {"2:03:04:005 h:m:s:ms", N::time, 9, "02:03:04:005 h:m:s:ms"},
        {"250 ms", N::time, 9, "250 ms"},
        {"5 pf", N::time, 3, "200.0000 ms"},
        // Each frame unit counts at its own rate, in time codes too: pf 25,
        // nf 30 and mf 24 frames per second.
        {"1:12 s:pf", N::time, 16, "01:12 s:pf"},
        {"1:15 s:nf", N::time, 3, "1500.0000 ms"},
        {"1:15 s:nf", N::time, 19, "01:15 s:nf"},
        {"15 nf", N::time, 19, "15 nf"},
        {"2:00:12 m:s:mf", N::time, 3, "120500.0000 ms"},
        {"2:00:12 m:s:mf", N::time, 22, "02:00:12 m:s:mf"},
        {"1:0:0:5 h:m:s:pf", N::time, 3, "3600200.0000 ms"},
        {"250 ms ", N::time, 3, "1.0000 ms"},
        {"1.5 s", N::time, 10, "1500 sv"},
        {"4 rpts", N::repeats, 0, "0.25000000"},
        {"0.25", N::repeats, 3, "4.0000 rpts"},
        {" +10 %", N::level, 0, "0.10000000"},
        {"12 st", N::ratio, 0, "2.00000000"},
        {"2", N::ratio, 6, "+1200 ct"},
        {"1:50 st:ct", N::ratio, 5, "+2 st"},
        {"3", N::fraction, 3, ""},
        // Without a unit the format's padding stays: only leading blanks go.
        {"-2.5", N::number, 0, "1.0000 "},
        {"2.5", N::number, 0, "2.5000 "},
    };
    // Each case is streamed with its text and target so a failing row can be told apart from the
    // others.
    for (const Case& c : cases)
        EXPECT_EQ(convert(c.text, c.type, c.target), c.expected) << c.text << " -> " << int(c.target);
}

TEST(Notation, Classes) {
    struct Case {
        std::string text;
        N type;
        uint8_t expected;
    };
    // "250" and "250 ms " classify as 255, so no class is found for them; that trailing blank is
    // why "250 ms " converts to 1.0000 ms above.
    const Case cases[] = {
        {"-3 dB", N::level, 5},      {"5 a%%", N::level, 2},
        {"5 %", N::level, 1},        {"-5 %%", N::level, 4},
        {"5 furlongs", N::level, 0}, {" 2.5 Hz", N::frequency, 0},
        {"C#3", N::frequency, 1},    {"250 ms ", N::time, 255},
        {"250", N::time, 255},       {"1:2:3:4 H:M:S:MS", N::time, 9},
        {"7 sv", N::time, 10},       {"4 RPTS", N::repeats, 3},
        {"-4", N::number, 1},        {"4", N::number, 0},
        {"1:2 ':\"", N::angle, 6},   {"3 " + kDegree + ":':\"", N::angle, 8},
        {"", N::level, 0},           {"ms", N::time, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyNotation(c.text.c_str(), c.type), c.expected) << c.text;
}

TEST(Notation, ReadsLikeAtofWithoutTheLocale) {
    struct Case {
        const char* text;
        double value;
    };
    // Reading stops at the first character that does not fit a number: "1,5" gives 1, a bare "1e"
    // keeps 1, and "e5" or "-" give 0, while overflow gives HUGE_VAL and underflow 0.
    for (Case c : {Case{"  -1.5e2xyz", -150.0}, Case{"+.5", 0.5}, Case{"7.", 7.0}, Case{"1e", 1.0}, Case{"e5", 0.0},
                   Case{"-", 0.0}, Case{"1,5", 1.0}, Case{"1e999", HUGE_VAL}, Case{"1e-999", 0.0}}) {
        EXPECT_EQ(readNumber(c.text), c.value) << c.text;
    }
}

TEST(Notation, NullTextAndSmallBuffersAreSafe) {
    char out[8] = "garbage";
    // A null text writes an empty string over the earlier contents.
    convertNotation(out, sizeof out, nullptr, N::level, 0);
    EXPECT_STREQ(out, "");
    // A level of thousands of dB formats to more than 32 characters; it is
    // cut to the buffer, never written past it.
    const std::string full = convert("2000 dB", N::level, 0, 600);
    // A 600-byte buffer holds the full 110-character result of converting 2000 dB.
    EXPECT_EQ(full.size(), 110u);
    // A 16-byte buffer keeps the first 15 characters plus the terminator, and a 1-byte buffer only
    // the terminator.
    EXPECT_EQ(convert("2000 dB", N::level, 0, 16), full.substr(0, 15));
    EXPECT_EQ(convert("2000 dB", N::level, 0, 1), "");
    // A text is read up to 255 characters: the unit beyond is not seen.
    const std::string longText = std::string(254, ' ') + "5 dB";
    // The 254 blanks and "5" fill the 255 characters that are read, so " dB" is never seen and the
    // class is 0 instead of the decibel class 5.
    EXPECT_EQ(classifyNotation(longText.c_str(), N::level), 0);
}
