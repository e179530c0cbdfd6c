#include "ToolFont.h"

#ifndef Q_OS_WIN
namespace
{

// From fonts-dejavu-extra. At 8.5 points "Packages:" still fits the 58 pixels
// its label has at 100 dpi, with room to spare for hinting.
const char kLinuxFontFamily[] = "DejaVu Sans Condensed";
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
