/*
 * Redirects the file descriptor behind standard error rather than the stream object, then puts the
 * original back.
 */
#pragma once

#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#ifdef _WIN32
#include <io.h>
#define TOOLLOG_TEST_DUP _dup
#define TOOLLOG_TEST_DUP2 _dup2
#define TOOLLOG_TEST_CLOSE _close
#else
#include <unistd.h>
#define TOOLLOG_TEST_DUP dup
#define TOOLLOG_TEST_DUP2 dup2
#define TOOLLOG_TEST_CLOSE close
#endif

// Runs `action` with standard error sent to a temporary file and returns what
// it wrote there.
inline QByteArray captureStandardError(const std::function<void()>& action)
{
    QTemporaryFile file;
    if (!file.open())
        return "cannot capture standard error";
    const int standardError = fileno(stderr);
    // Text buffered earlier must reach the real standard error, not the capture.
    std::fflush(stderr);
    // The duplicate keeps the original target open for restoring.
    const int saved = TOOLLOG_TEST_DUP(standardError);
    TOOLLOG_TEST_DUP2(file.handle(), standardError);
    action();
    // Flushed while the descriptor still points at the file; later the text would miss it.
    std::fflush(stderr);
    TOOLLOG_TEST_DUP2(saved, standardError);
    TOOLLOG_TEST_CLOSE(saved);
    file.seek(0);
    return file.readAll();
}
