#ifndef REFUSED_H
#define REFUSED_H

#include <stdexcept>
#include <string>

// A switch or a start the library refused because another owner holds the
// relays or flags (a recycle, another control's switch-off); Python sees
// thermivex.Refused, a RuntimeError.
class Refused : public std::runtime_error
{
public:
    explicit Refused(const std::string &what);
};

#endif // REFUSED_H
