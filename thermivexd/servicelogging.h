#ifndef SERVICELOGGING_H
#define SERVICELOGGING_H

#include <QLoggingCategory>

// What thermivexd tells of its work: the link, the scans, the modules that
// stop or start answering, the requests that change the crate.
Q_DECLARE_LOGGING_CATEGORY(lcService)

#endif // SERVICELOGGING_H
