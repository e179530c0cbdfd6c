#pragma once

#include <QLatin1String>

// PuTTY's command-line tools, found by the platform's program search.
#ifdef Q_OS_WIN
constexpr QLatin1String kPlinkProgram("plink.exe");
constexpr QLatin1String kPscpProgram("pscp.exe");
#else
constexpr QLatin1String kPlinkProgram("plink");
constexpr QLatin1String kPscpProgram("pscp");
#endif
