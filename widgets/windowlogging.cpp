/*
 * Defines the logging category lcWindow, which the header only declares.
 */
#include "windowlogging.h"

Q_LOGGING_CATEGORY(lcWindow, "thermivex.window")
