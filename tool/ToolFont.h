#pragma once

#include <QFont>

// The font a form of the tool shows, given the font its designer chose. The
// forms were laid out for Windows' own fonts, which keep their designed
// sizes there. Elsewhere the default fonts run wider, so every form shows one
// narrower font, at a size at which the forms' texts fit at 96 and 100 dpi.
QFont toolFont(const QFont& designed);

// The console's font: the platform's fixed-width font at the size of `form`.
QFont consoleFont(const QFont& form);
