#include "SessionProcess.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

void SessionProcess::setupChildProcess()
{
#ifdef Q_OS_UNIX
    // Runs in the forked child, before the program starts.
    ::setsid();
#endif
}
