#ifndef CRATESETTINGS_H
#define CRATESETTINGS_H

#include <QSettings>

// Where the crate window keeps what it remembers: a group of its own in the
// store the first window uses, so that the two never read each other's keys.
class CrateSettings : public QSettings
{
public:
    CrateSettings();
};

#endif // CRATESETTINGS_H
