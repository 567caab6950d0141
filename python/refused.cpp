/*
 * Hands the message to std::runtime_error, whose what() Python shows.
 */
#include "refused.h"

Refused::Refused(const std::string &what)
    : std::runtime_error(what)
{}
