// What the host programs share for rendering: the demo clip and the block
// levels.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "support/harness.h"
#include "tools/render/demo_clip.h"
#include "tools/render/render.h"

using namespace host;
using namespace fxtest;

// The demo clip shows each operator at its defaults: it holds no offset (which
// the reverbs and the chord resonator would amplify), and no operator drives
// it to full scale but vintage, whose crackle reaches it on silence too.
TEST(DemoClip, HoldsNoOffsetAndDrivesNoOperatorToFullScale) {
    const auto frames = fxtools::demoClip();
    int64_t sums[2] = {0, 0};
    for (const StereoFrame& f : frames) sums[0] += f.left, sums[1] += f.right;
    for (const int64_t sum : sums) EXPECT_LE(std::abs(static_cast<double>(sum) / frames.size()), 0.5);
    for (const OperatorDeclaration* declaration : declaredOperators()) {
        const std::string name = declaration->name;
        auto module = loadOperator(name);
        host::MemoryClip clip(fxtools::kDemoSampleRate, frames);
        const RunResult run = runClip(*module, clip);
        ASSERT_TRUE(run.ok()) << name;
        const uint64_t fullScale = fxtools::measureLevels(run.output.data(), run.output.size()).fullScale;
        if (name == "vintage")
            EXPECT_GT(fullScale, 0u);
        else
            EXPECT_EQ(fullScale, 0u) << name;
    }
}

TEST(Levels, BlockSumsMatchTheSampleBySampleDefinition) {
    std::vector<StereoFrame> frames(300000);
    uint32_t state = 7;
    for (StereoFrame& f : frames) {
        state = state * 1664525u + 1013904223u;
        const auto draw = static_cast<int16_t>(state >> 16);
        f = {draw, static_cast<int16_t>(-draw)};
        if (state % 5 == 0) f.left = 32767;
        if (state % 7 == 0) f = {-32768, -32768};
    }
    for (const size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{131071}, frames.size()})
        for (const size_t first : {size_t{0}, size_t{1}}) {
            if (first + count > frames.size()) continue;
            fxtools::BlockLevels expected;
            for (size_t i = first; i < first + count; ++i)
                for (const int32_t s : {int32_t{frames[i].left}, int32_t{frames[i].right}}) {
                    expected.peak = std::max(expected.peak, std::abs(s));
                    expected.fullScale += s == 32767 || s == -32768;
                    expected.squares += static_cast<uint64_t>(int64_t{s} * s);
                }
            const fxtools::BlockLevels measured = fxtools::measureLevels(frames.data() + first, count);
            EXPECT_EQ(measured.peak, expected.peak) << count << " from " << first;
            EXPECT_EQ(measured.fullScale, expected.fullScale) << count << " from " << first;
            EXPECT_EQ(measured.squares, expected.squares) << count << " from " << first;
        }
    const std::vector<StereoFrame> quiet(9, StereoFrame{-5, 3});
    EXPECT_EQ(fxtools::measureLevels(quiet.data(), quiet.size()).peak, 5);
    // Every sample at full scale: each counter lane fills on every vector.
    const std::vector<StereoFrame> clipped(140001, StereoFrame{-32768, 32767});
    const fxtools::BlockLevels loud = fxtools::measureLevels(clipped.data(), clipped.size());
    EXPECT_EQ(loud.peak, 32768);
    EXPECT_EQ(loud.fullScale, 2 * clipped.size());
    EXPECT_EQ(loud.squares, clipped.size() * (uint64_t{32768} * 32768 + uint64_t{32767} * 32767));
}
