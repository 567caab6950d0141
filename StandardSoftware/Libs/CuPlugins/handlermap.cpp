/*
 * Stores callbacks under rising keys; one added during a run still runs in it.
 */
#include "handlermap.h"

int HandlerMap::addHandler(const Handler &handler)
{
    m_handlers.emplace(++m_lastKey, handler);
    return m_lastKey;
}

void HandlerMap::run() const
{
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it) {
        if (it->second)
            it->second();
    }
}
