#include "simulatorlogging.h"

// Frames are logged at debug level, which stays off unless asked for: a busy
// client would drown everything else.
Q_LOGGING_CATEGORY(lcSimulator, "thermivex.sim", QtInfoMsg)
