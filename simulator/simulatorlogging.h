#ifndef SIMULATORLOGGING_H
#define SIMULATORLOGGING_H

#include <QLoggingCategory>

// "thermivex.sim": start-up, connections and faults at info level, every
// frame at debug level (switched on by the program's --verbose).
Q_DECLARE_LOGGING_CATEGORY(lcSimulator)

#endif // SIMULATORLOGGING_H
