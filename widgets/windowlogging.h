#ifndef WINDOWLOGGING_H
#define WINDOWLOGGING_H

#include <QLoggingCategory>

// "thermivex.window": the window's own debug lines (its constructor, slots
// and failed polls, and the control-unit search). On by default; a user
// silences them with QT_LOGGING_RULES="thermivex.window.debug=false".
Q_DECLARE_LOGGING_CATEGORY(lcWindow)

#endif // WINDOWLOGGING_H
