#pragma once

#include "runtime/Buffer.h"

#include <windows.h>

namespace ZelUpdater
{

// Copies the maker's code-signing certificate (DER) that was built into the
// extension: the first member of every trusted set. Its bytes are chosen when
// the build is configured (ZEL_BUILTIN_CERTIFICATE); fails only when memory runs out.
[[nodiscard]] BOOL CopyBuiltinCertificate(OrbRT::CBuffer* certificate) noexcept;

}  // namespace ZelUpdater
