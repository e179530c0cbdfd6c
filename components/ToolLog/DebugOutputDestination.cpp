/*
 * Passes every line on whatever its level, and adds the line break itself because the Logger's
 * lines carry none.
 */
#include "DebugOutputDestination.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#endif

namespace ToolLogging
{

void DebugOutputDestination::write(const QString& message, LogLevel)
{
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(message.utf16()));
    OutputDebugStringW(L"\n");
#else
    // Text and line break leave in one fwrite call, so another thread's stdio output cannot land
    // between them.
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
#endif
}

bool DebugOutputDestination::isUsable()
{
    return true;
}

}  // namespace ToolLogging
