#pragma once

#include <QByteArray>
#include <QString>

// Child programs and the device's settings file may carry a NUL byte; what
// follows it is not text the tool reads.
QString decodeUtf8UntilNul(const QByteArray& bytes);
