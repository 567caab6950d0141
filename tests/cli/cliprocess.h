#ifndef CLIPROCESS_H
#define CLIPROCESS_H

#include "programrun.h"

// One run of thermivex-cli to its end.
struct CliRun : ProgramRun
{
    static constexpr int TimeoutMs = 20000;

    static CliRun of(const QStringList &arguments)
    {
        return CliRun{ProgramRun::of(QStringLiteral(THERMIVEX_CLI_PATH), arguments, TimeoutMs)};
    }
};

#endif // CLIPROCESS_H
