/*
 * Decodes bytes as UTF-8 up to the first NUL, if any.
 */
#include "ChildOutput.h"

QString decodeUtf8UntilNul(const QByteArray& bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), nul < 0 ? bytes.size() : nul);
}
