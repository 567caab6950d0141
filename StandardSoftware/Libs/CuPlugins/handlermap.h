#ifndef HANDLERMAP_H
#define HANDLERMAP_H

#include <functional>
#include <map>

// The callbacks a driver attaches to one direction of a property. Keys are
// handed out from 1 upward, so running the map in key order runs the
// callbacks in the order they were added. Callbacks are never removed.
class HandlerMap
{
public:
    using Handler = std::function<void()>;

    int addHandler(const Handler &handler);
    int lastKey() const { return m_lastKey; }
    int count() const { return int(m_handlers.size()); }

    void run() const;

private:
    // std::map rather than QMap: a callback that adds another one while the
    // map runs must not invalidate the iteration in progress.
    std::map<int, Handler> m_handlers;
    int m_lastKey = 0;
};

#endif // HANDLERMAP_H
