#pragma once

#include <array>
#include <cstdint>

namespace pv
{

// The module order lives in one 64-bit word: the stage index of position k in
// bits 4k..4k+3, so a whole permutation can be swapped atomically.
using OrderWord = std::uint64_t;
using OrderList = std::array<int, 9>;

constexpr OrderWord standardOrder = 0x876543210ull;

enum Stage
{
    stageDistortion = 0,
    stageShifter,
    stageChorus,
    stagePhaser,
    stageDelay,
    stageReverb,
    stageEq,
    stageCompressor,
    stageUtility,
    numStages
};

extern const char* const stageNames[numStages];

OrderList unpackOrder (OrderWord word) noexcept;
OrderWord packOrder (const OrderList& stages) noexcept;
// Dragged forward, the module lands right after the target; backward, right before.
OrderWord moveModule (OrderWord word, int dragged, int target) noexcept;

} // namespace pv
