#pragma once

#include "updater/ClientVersionInfo.h"

namespace ZelUpdater
{

// The update the engine works on.
class CPackage : public CClientVersionInfo
{
};

}  // namespace ZelUpdater
