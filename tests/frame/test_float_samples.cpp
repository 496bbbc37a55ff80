// The plug-in loop's block conversions between a host's floats and 16-bit
// samples: every form this processor has gives the bits of the plain double
// expressions, at the edges and over the whole float range, whatever the
// block's length and alignment.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "frame/float_samples.h"
#include "frame/runtime.h"

using namespace float_samples_detail;

namespace {

constexpr Form kForms[] = {Form::portable, Form::baseline128, Form::wide256};

int16_t sampleOf(float x) { return saturate16(x * 32768.0); }
float floatOf(int16_t s) { return static_cast<float>(s / 32768.0); }

float fromBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Converts `in` with `form` in every piece length up to 40 and from every
// start up to 3 (tails and unaligned blocks), checking each sample.
void expectSamples(Form form, const std::vector<float>& in) {
    std::vector<int16_t> out(in.size());
    for (size_t start = 0; start < 4 && start < in.size(); ++start) {
        for (size_t at = start; at < in.size();) {
            const size_t n = std::min<size_t>(in.size() - at, 1 + (at * 7) % 40);
            samplesFromFloatsIn(form, in.data() + at, out.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
        for (size_t i = start; i < in.size(); ++i)
            ASSERT_EQ(out[i], sampleOf(in[i])) << "form " << static_cast<int>(form) << ", x = " << in[i] << " (0x"
                                               << std::hex << std::bit_cast<uint32_t>(in[i]) << ")";
    }
}

} // namespace

TEST(FloatSamples, EdgesGiveTheDoubleExpressionsSample) {
    const float ulp = std::numeric_limits<float>::epsilon();
    const float step = 1.0f / 32768;
    struct Case {
        float x;
        int16_t expected;
    };
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 32767}, // full scale clips
        {-1.0f, -32768},
        {1.0f - ulp / 2, 32767},
        {-1.0f + ulp / 2, -32767}, // truncated toward zero
        {32767 * step, 32767},
        {-32767 * step, -32767},
        {1.0f + ulp, 32767},
        {-1.0f - ulp, -32768},
        {2.0f, 32767},
        {-2.0f, -32768},
        {0.5f * step, 0}, // halves truncate, never round
        {-0.5f * step, 0},
        {1.5f * step, 1},
        {-1.5f * step, -1},
        {2.5f * step, 2},
        {-2.5f * step, -2},
        {32766.5f * step, 32766},
        {-32767.5f * step, -32767},
        {(1 - ulp) * step, 0},
        {-(1 - ulp) * step, 0},
        {step, 1},
        {-step, -1},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {std::numeric_limits<float>::min(), 0},
        {std::numeric_limits<float>::max(), 32767}, // × 32768 overflows a float
        {-std::numeric_limits<float>::max(), -32768},
        {65536.0f, 32767}, // beyond an int32 after scaling
        {-65536.0f, -32768},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {-std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::signaling_NaN(), 0},
        {fromBits(0xFFFFFFFFu), 0}, // a negative NaN with every payload bit
    };
    std::vector<float> in;
    for (const Case& c : cases) {
        ASSERT_EQ(sampleOf(c.x), c.expected) << c.x;
        in.push_back(c.x);
    }
    for (const Form form : kForms)
        if (hasForm(form)) expectSamples(form, in);
}

TEST(FloatSamples, EveryFormGivesTheSameSamplesOverTheFloatRange) {
    // Every 4099th bit pattern (both signs, every exponent, NaNs and
    // infinities), and densely over the samples' range.
    std::vector<float> in;
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) in.push_back(fromBits(static_cast<uint32_t>(bits)));
    for (int k = -70000; k <= 70000; ++k) in.push_back(static_cast<float>(k) / 65536);
    for (const Form form : kForms)
        if (hasForm(form)) expectSamples(form, in);
}

TEST(FloatSamples, EverySampleGivesTheDoubleExpressionsFloat) {
    std::vector<int16_t> in;
    for (int s = -32768; s <= 32767; ++s) in.push_back(static_cast<int16_t>(s));
    EXPECT_EQ(floatOf(-32768), -1.0f);
    EXPECT_EQ(floatOf(32767), 32767.0f / 32768);
    for (const Form form : kForms) {
        if (!hasForm(form)) continue;
        for (size_t start = 0; start < 4; ++start) {
            std::vector<float> out(in.size(), -2.0f);
            for (size_t at = start; at < in.size();) {
                const size_t n = std::min<size_t>(in.size() - at, 1 + (at * 7) % 40);
                floatsFromSamplesIn(form, in.data() + at, out.data() + at, static_cast<uint32_t>(n));
                at += n;
            }
            for (size_t i = start; i < in.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(floatOf(in[i])))
                    << "form " << static_cast<int>(form) << ", sample " << in[i];
        }
    }
}

TEST(FloatSamples, TheChosenFormIsOneOfThem) {
    const std::vector<float> in = {0.25f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f};
    std::vector<int16_t> samples(in.size());
    samplesFromFloats(in.data(), samples.data(), static_cast<uint32_t>(in.size()));
    EXPECT_EQ(samples, (std::vector<int16_t>{8192, -32768, 0, 32767}));
    std::vector<float> floats(samples.size());
    floatsFromSamples(samples.data(), floats.data(), static_cast<uint32_t>(samples.size()));
    EXPECT_EQ(floats, (std::vector<float>{0.25f, -1.0f, 0.0f, 32767.0f / 32768}));
}
