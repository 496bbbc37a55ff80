// The nearest and the farthest of a block's delays, which a ring's block
// reads check before they read.
#pragma once

#include <limits>

// The nearest and the farthest of some delays, and whether every one is a
// number.
struct DelaySpan {
    double nearest = std::numeric_limits<double>::infinity();
    double farthest = -std::numeric_limits<double>::infinity();
    bool numbers = true;
};
