/*
 * Hands its message to std::runtime_error, whose what() gives it back.
 */
#include "noanswer.h"

NoAnswer::NoAnswer(const std::string &what)
    : std::runtime_error(what)
{}
