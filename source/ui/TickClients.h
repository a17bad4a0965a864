#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace pv
{

// The clients of a shared tick, called in turn. A client may add or remove
// itself or another from within its own tick: one removed then leaves a gap,
// closed once the round is over, and one added waits for the next round.
// Not locked; its owner decides on which threads it is used.
template <typename Client> class TickClients
{
public:
    void add (Client& c)
    {
        if (std::find (clients.begin(), clients.end(), &c) == clients.end())
            clients.push_back (&c);
    }

    // False if `c` was not there.
    bool remove (Client& c)
    {
        const auto it = std::find (clients.begin(), clients.end(), &c);
        if (it == clients.end())
            return false;
        if (ticking)
            *it = nullptr;
        else
            clients.erase (it);
        return true;
    }

    int live() const
    {
        return (int) std::count_if (clients.begin(), clients.end(), [] (auto* c) { return c != nullptr; });
    }

    bool empty() const { return clients.empty(); }
    bool isTicking() const { return ticking; }

    void tickAll()
    {
        ticking = true;
        const size_t n = clients.size();
        for (size_t i = 0; i < n && i < clients.size(); ++i)
            if (auto* c = clients[i])
                c->tick();
        ticking = false;
        clients.erase (std::remove (clients.begin(), clients.end(), nullptr), clients.end());
    }

private:
    std::vector<Client*> clients;
    bool ticking = false;
};

} // namespace pv
