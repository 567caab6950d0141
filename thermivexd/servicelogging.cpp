/*
 * Defines the category under whose name logging rules select the service's messages.
 */
#include "servicelogging.h"

Q_LOGGING_CATEGORY(lcService, "thermivex.service")
