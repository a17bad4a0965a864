/*
 * Works out the new order word, puts it into the shared atomic and returns that same value to the
 * caller.
 */
#include "ui/ModuleReorder.h"

namespace pv::ui
{

OrderWord reorderModules (std::atomic<OrderWord>& order, int dragged, int target) noexcept
{
    const OrderWord next = moveModule (order.load(), dragged, target);
    order.exchange (next);
    return next;
}

OrderWord resetModuleOrder (std::atomic<OrderWord>& order) noexcept
{
    order.exchange (standardOrder);
    return standardOrder;
}

} // namespace pv::ui
