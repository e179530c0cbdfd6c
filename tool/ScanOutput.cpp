/*
 * Picks the addresses of one maker's devices out of raw scanner text, keeping nothing between
 * calls.
 */
#include "ScanOutput.h"

namespace
{

const QString kDeviceMaker = QStringLiteral("Zintrox");
constexpr int kAddressField = 4;
constexpr int kMakerField = 7;

}  // namespace

QStringList parseScanOutput(const QString& chunk)
{
    QString text = chunk;
    text.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));

    QStringList addresses;
    const QStringList rows = text.split(QLatin1Char('\r'));
    for (const QString& row : rows)
    {
        const QStringList fields = row.split(QLatin1Char('|'));
        // The maker has index 7 counted from 0, so a row needs eight fields; shorter ones, blank
        // rows included, are dropped.
        if (fields.size() <= kMakerField)
            continue;
        if (fields.at(kMakerField).trimmed().contains(kDeviceMaker, Qt::CaseSensitive))
            addresses.append(fields.at(kAddressField).trimmed());
    }
    return addresses;
}
