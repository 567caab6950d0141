#ifndef PYTHONFIRMWARELOADER_H
#define PYTHONFIRMWARELOADER_H

#include "pythonunit.h"
#include "pythonvalue.h"

#include <string>

// Loads firmware into a module over the unit's RS-485 bus, through the
// library's loader: every module on the line restarts into its bootloader,
// and the one that answers takes the image. The load runs on the library's
// thread; the script waits for it, told the progress and the loader's lines
// on its own thread, and a Ctrl-C cancels it.
class PythonFirmwareLoader
{
public:
    PythonFirmwareLoader(PythonUnit::Serial serial, bool waitForDevice);

    std::string port() const { return m_serial.port; }
    // progress (unless None) is called with the percent done, info with
    // each line the loader tells. Raises ValueError for an image that
    // cannot be read or is empty (nothing is sent then), RuntimeError with
    // the loader's errors when the load fails.
    void load(const std::string &path, const pybind11::object &progress,
              const pybind11::object &info);

private:
    const PythonUnit::Serial m_serial;
    const bool m_waitForDevice;
};

#endif // PYTHONFIRMWARELOADER_H
