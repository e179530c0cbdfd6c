#pragma once

#include "updater/EngineEnvironment.h"

// The environments in which the tests run engines of their own.
namespace UpdaterTests
{

// The test clocks, this program's own module as the one beside which
// Downloader.dll lies, and the system's BITS.
ZelUpdater::EngineEnvironment TestEnvironment();

// The same for the scripted Downloader.dll, whose jobs BITS does not know:
// what BITS would tell of them comes from the library's script.
ZelUpdater::EngineEnvironment ScriptedEnvironment();

}  // namespace UpdaterTests
