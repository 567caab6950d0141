#ifndef NOANSWER_H
#define NOANSWER_H

#include <stdexcept>
#include <string>

// A module, or the unit, that did not answer a request in its tries;
// Python sees thermivex.NoAnswer, a TimeoutError.
class NoAnswer : public std::runtime_error
{
public:
    explicit NoAnswer(const std::string &what);
};

#endif // NOANSWER_H
