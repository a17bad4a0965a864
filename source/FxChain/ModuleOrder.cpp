/*
 * Unpacks the order word into a list of stage indices, packs such a list again, and moves one
 * stage by taking it out of the list and reinserting it.
 */
#include "FxChain/ModuleOrder.h"

#include <algorithm>
#include <vector>

namespace pv
{

const char* const stageNames[numStages] = { "Distortion", "Frequency Shifter", "Chorus", "Phaser", "Delay", "Reverb",
                                            "EQ",         "Compressor",        "Utility" };

OrderList unpackOrder (OrderWord word) noexcept
{
    OrderList out {};
    for (int k = 0; k < 9; ++k)
        out[(size_t) k] = (int) ((word >> (4 * k)) & 15u);
    return out;
}

OrderWord packOrder (const OrderList& stages) noexcept
{
    OrderWord w = 0;
    // The clamp keeps a stray value from spilling into the next position's four bits.
    for (int k = 0; k < 9; ++k)
        w |= (OrderWord) std::clamp (stages[(size_t) k], 0, 8) << (4 * k);
    return w;
}

OrderWord moveModule (OrderWord word, int dragged, int target) noexcept
{
    const auto list = unpackOrder (word);
    int from = -1, to = -1;
    for (int k = 0; k < 9; ++k)
    {
        if (list[(size_t) k] == dragged)
            from = k;
        if (list[(size_t) k] == target)
            to = k;
    }
    // A stage missing from the word, or dropped on itself, leaves the order as it was.
    if (from < 0 || to < 0 || from == to)
        return word;

    // Remove, then insert at the index the target held before the removal.
    int rest[9];
    int m = 0;
    for (int k = 0; k < 9; ++k)
        if (k != from)
            rest[m++] = list[(size_t) k];
    OrderList out {};
    int j = 0;
    // Standard order, 1 dragged onto 3: rest starts 0 2 3 4, and 1 goes in at index 3, giving 0 2
    // 3 1 4.
    for (int k = 0; k < 9; ++k)
        out[(size_t) k] = (k == to) ? dragged : rest[j++];
    return packOrder (out);
}

} // namespace pv
