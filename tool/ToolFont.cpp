#include "ToolFont.h"

#include <QFontDatabase>

#ifndef Q_OS_WIN
namespace
{

// From fonts-dejavu-extra. At 8.5 points "Packages:" still fits the 58 pixels
// its label has at 100 dpi, with room to spare for hinting.
const char kLinuxFontFamily[] = "DejaVu Sans Condensed";
// The platform's fixed font was seen to resolve to a proportional family here.
const char kLinuxConsoleFontFamily[] = "DejaVu Sans Mono";
constexpr qreal kLinuxPointSize = 8.5;

}  // namespace
#endif

QFont toolFont(const QFont& designed)
{
#ifdef Q_OS_WIN
    return designed;
#else
    QFont font(designed);
    font.setFamily(QLatin1String(kLinuxFontFamily));
    font.setPointSizeF(kLinuxPointSize);
    return font;
#endif
}

QFont consoleFont(const QFont& form)
{
#ifdef Q_OS_WIN
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
#else
    QFont font{QLatin1String(kLinuxConsoleFontFamily)};
#endif
    if (form.pointSizeF() > 0)
        font.setPointSizeF(form.pointSizeF());
    else
        font.setPixelSize(form.pixelSize());
    font.setFixedPitch(true);
    font.setStyleHint(QFont::Monospace);
    return font;
}
