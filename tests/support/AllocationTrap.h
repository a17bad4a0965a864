#pragma once

#include <cstddef>

namespace orlune::test
{

// Counts heap allocations made by the current thread while a trap is alive.
// The test binary replaces the global operator new/delete to make this work,
// so real-time code can be checked for "allocates nothing".
class AllocationTrap
{
public:
    AllocationTrap();
    ~AllocationTrap();
    AllocationTrap (const AllocationTrap&) = delete;
    AllocationTrap& operator= (const AllocationTrap&) = delete;

    std::size_t allocations() const;

private:
    std::size_t startCount;
    bool wasArmed;
};

} // namespace orlune::test
