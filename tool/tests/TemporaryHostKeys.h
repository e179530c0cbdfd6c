#pragma once

#include <QTemporaryDir>

#include "device/HostKeyStore.h"

// A host-key store that starts empty and goes with the test.
struct TemporaryHostKeys
{
    QTemporaryDir directory;
    HostKeyStore store{directory.filePath(QStringLiteral("hostkeys"))};
};
