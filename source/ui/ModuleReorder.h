#pragma once

#include "FxChain/ModuleOrder.h"

#include <atomic>

namespace pv::ui
{

// The window's two ways of changing the module order. Each replaces the whole
// word in one exchange, so the audio thread, which loads it once per slice,
// sees either the old order or the new one and never a mixture. Message thread
// only: it is the one writer. Both return the word now in place.

// Moves dragged to the position target holds (see moveModule).
OrderWord reorderModules (std::atomic<OrderWord>& order, int dragged, int target) noexcept;

// Puts the standard order back.
OrderWord resetModuleOrder (std::atomic<OrderWord>& order) noexcept;

} // namespace pv::ui
