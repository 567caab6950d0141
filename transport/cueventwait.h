#ifndef CUEVENTWAIT_H
#define CUEVENTWAIT_H

#include <functional>

// Waits for a condition while the event loop keeps running, so that timers,
// sockets and user input are served during the wait. The wait sleeps in the
// event dispatcher until something happens or the deadline passes; it never
// polls.
class cuEventWait
{
public:
    // Returns the condition's last result: true when it held before the
    // deadline of timeoutMs milliseconds passed.
    static bool until(const std::function<bool()> &condition, int timeoutMs);
    // Waits for the condition however long it takes.
    static void until(const std::function<bool()> &condition);

    // Serves events for the given time.
    static void sleep(int milliseconds);
};

#endif // CUEVENTWAIT_H
