#ifndef SERVICEREFUSED_H
#define SERVICEREFUSED_H

#include <stdexcept>
#include <string>

// A request that the service refused, with its HTTP status: Python sees
// PermissionError for a token it does not take, KeyError for what it does
// not have, ValueError for a value it does not take, ConnectionError when
// it cannot be reached, RuntimeError otherwise.
class ServiceRefused : public std::runtime_error
{
public:
    ServiceRefused(int status, const std::string &what);

    int status() const { return m_status; }

private:
    int m_status;
};

#endif // SERVICEREFUSED_H
