/*
 * Passes the reason on to std::runtime_error, whose what() then returns it.
 */
#include "unitunreachable.h"

UnitUnreachable::UnitUnreachable(const std::string &what)
    : std::runtime_error(what)
{}
