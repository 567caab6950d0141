/*
 * Passes the parent to QObject, which then owns the interface.
 */
#include "cuiointerface.h"

cuIOInterface::cuIOInterface(QObject *parent)
    : QObject(parent)
{}
