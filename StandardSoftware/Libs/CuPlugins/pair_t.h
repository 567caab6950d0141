#ifndef PAIR_T_H
#define PAIR_T_H

#include <cstddef>

// Two values back to back, first then second, as the modules store pairs of
// constants and table entries.
template<typename T>
struct pair_t
{
    T first{};
    T second{};

    friend bool operator==(const pair_t &a, const pair_t &b)
    {
        return a.first == b.first && a.second == b.second;
    }
    friend bool operator!=(const pair_t &a, const pair_t &b) { return !(a == b); }
};

static_assert(sizeof(pair_t<float>) == 8);
static_assert(offsetof(pair_t<float>, first) == 0);
static_assert(offsetof(pair_t<float>, second) == 4);

#endif // PAIR_T_H
