#ifndef DARKPALETTE_H
#define DARKPALETTE_H

#include <QPalette>

// The program's fixed dark colour scheme; roles it does not name keep the
// default palette's values.
QPalette makeDarkPalette();

#endif // DARKPALETTE_H
