#ifndef LIBRARYLOGGING_H
#define LIBRARYLOGGING_H

// What the libraries log (the categories thermivex.*) in a program whose
// user did not ask for it: the warnings alone. Their debug and info lines
// are for whoever switches them on, through QT_LOGGING_RULES, whose rules
// still apply on top, or a program's own option (thermivex-cli --verbose).
class LibraryLogging
{
public:
    static void keepQuiet();
};

#endif // LIBRARYLOGGING_H
