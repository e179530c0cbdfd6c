/*
 * Lifts the soft open-file limit to the hard one with getrlimit and setrlimit.
 */
#include "OpenFileLimit.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

OpenFileLimit raiseOpenFileLimit()
{
    OpenFileLimit limit;
#ifdef Q_OS_UNIX
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return limit;
    limit.before = static_cast<long long>(files.rlim_cur);
    // Stands unless setrlimit succeeds, so a refused raise reports the unchanged limit.
    limit.after = limit.before;
    if (files.rlim_cur == files.rlim_max)
        return limit;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) == 0)
        limit.after = static_cast<long long>(files.rlim_cur);
#endif
    return limit;
}
