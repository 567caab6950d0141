/*
 * Keeps the HTTP status beside the message for the exception translator.
 */
#include "servicerefused.h"

ServiceRefused::ServiceRefused(int status, const std::string &what)
    : std::runtime_error(what)
    , m_status(status)
{}
