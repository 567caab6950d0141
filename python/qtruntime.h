#ifndef QTRUNTIME_H
#define QTRUNTIME_H

// The Qt core application that the library's objects need, in a Python
// interpreter: the one of a program that embeds Python when there is one,
// else one made on first use, so that a plain script, IPython and Jupyter
// work alike. The exchanges serve its events while they wait; nothing
// calls exec().
class QtRuntime
{
public:
    static void ensure();
};

#endif // QTRUNTIME_H
