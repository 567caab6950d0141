/*
 * Hands the parent to QObject and keeps no state itself.
 */
#include "cuiodevice.h"

cuIODevice::cuIODevice(QObject *parent)
    : QObject(parent)
{}
