#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

// A few things kept for painting (pictures, parsed icons) by what they were made for, the most
// recently used first: finding one moves it to the front, and a new one pushes out the least
// recently used once the list is full. Items stay where they are in memory while kept.
// Message thread only.
template <typename Item>
class RecentlyUsed
{
public:
    explicit RecentlyUsed (std::size_t limitToKeep) : limit (std::max<std::size_t> (1, limitToKeep)) {}

    // The kept item that matches (matches (const Item&) -> bool), now first; else the one
    // make() -> Item returns, put first.
    template <typename Matches, typename Make>
    Item& find (Matches&& matches, Make&& make)
    {
        const auto found = std::find_if (items.begin(), items.end(), [&] (const auto& item) { return matches (*item); });

        if (found != items.end())
        {
            std::rotate (items.begin(), found, found + 1);
        }
        else
        {
            if (items.size() >= limit)
                items.pop_back();

            items.insert (items.begin(), std::make_unique<Item> (make()));
        }

        return *items.front();
    }

    std::size_t size() const noexcept { return items.size(); }

private:
    std::size_t limit;
    std::vector<std::unique_ptr<Item>> items;
};
