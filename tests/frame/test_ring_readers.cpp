// The ring readers and the sample ring's sizes in-process.
#include <gmock/gmock.h>

#include <cmath>
#include <utility>
#include <vector>

#include "frame/ring_readers.h"
#include "frame/sample_ring.h"

TEST(Readers, WholeLinearSincLagrange) {
    std::vector<int16_t> ring(16);
    for (int i = 0; i < 16; ++i) ring[i] = static_cast<int16_t>(100 * (i + 1));
    const uint32_t mask = 2 * 16 - 1;
    EXPECT_EQ(ringReader(READ_WHOLE)(ring.data(), 3.9, mask, 2), 400);
    EXPECT_EQ(ringReader(7)(ring.data(), 3.9, mask, 2), 400);
    for (auto [index, expected] : {std::pair{2147483647.5, 1600.0},
                                   {2147483648.25, 100.0},
                                   {4294967297.5, 200.0},
                                   {-1.25, 1600.0},
                                   {-0.5, 100.0}})
        EXPECT_EQ(readWhole(ring.data(), index, mask, 2), expected) << index;
    EXPECT_EQ(readLinear(ring.data(), 3.25, mask, 2), 0.75 * 400 + 0.25 * 500);
    EXPECT_EQ(readLinear(ring.data(), 15.5, mask, 2), 0.5 * 1600 + 0.5 * 100); // wraps
    // Indices past 32 bits, negative or not numbers: the whole part is the
    // saturated 64-bit truncation's low 32 bits, the fraction what is left.
    struct Far {
        double index, expected;
    };
    for (Far far : {Far{2147483647.5, 0.5 * 1600 + 0.5 * 100}, Far{2147483648.25, 0.75 * 100 + 0.25 * 200},
                    Far{4294967297.5, 0.5 * 200 + 0.5 * 300}, Far{-0.5, 1.5 * 100 + -0.5 * 200},
                    Far{-1.25, 1.25 * 1600 + -0.25 * 100}, Far{std::nan(""), std::nan("")}})
        if (std::isnan(far.expected)) {
            EXPECT_TRUE(std::isnan(readLinear(ring.data(), far.index, mask, 2)));
        } else {
            EXPECT_EQ(readLinear(ring.data(), far.index, mask, 2), far.expected) << far.index;
        }
    EXPECT_EQ(readSinc(ring.data(), 5.0, mask, 2), 600);
    EXPECT_EQ(readSinc(ring.data(), 5.0, mask, 0), 0);
    EXPECT_NEAR(readLagrange(ring.data(), 5.5, mask, 2), 650, 1e-9);
    EXPECT_NEAR(readLagrange(ring.data(), 5.25, mask, 4), 625, 1e-9); // a line stays a line
    // Order 2 takes the taps at trunc(r) - 1 and trunc(r) and extrapolates to
    // r; around index 0 the first tap is the ring's last sample:
    // -0.5 × 1600 + 1.5 × 100.
    EXPECT_NEAR(readLagrange(ring.data(), 0.5, mask, 2), -650, 1e-9);
    std::vector<int16_t> loud(16, 32767);
    EXPECT_EQ(readLagrange(loud.data(), 3.5, mask, 255), 32767); // order capped, result limited
}

TEST(SampleRing, ALengthThatIsAPowerOfTwoGetsTwiceTheRing) {
    EXPECT_EQ(ringBytesFor(16384), 2 * 32768u);
    EXPECT_EQ(ringBytesFor(16383), 2 * 16384u);
    EXPECT_EQ(ringBytesFor(6617), 2 * 8192u);
    EXPECT_EQ(ringBytesFor(0), 2u);
}
