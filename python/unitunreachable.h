#ifndef UNITUNREACHABLE_H
#define UNITUNREACHABLE_H

#include <stdexcept>
#include <string>

// A unit that refuses the link or cannot be reached; Python sees a
// ConnectionError.
class UnitUnreachable : public std::runtime_error
{
public:
    explicit UnitUnreachable(const std::string &what);
};

#endif // UNITUNREACHABLE_H
