#pragma once

#include <QString>
#include <QStringList>

// The addresses of the rows in one piece of the network scanner's output
// whose adapter maker is the device maker. Rows are "|"-separated fields:
// field 4 is the address, field 7 the maker. A row split across two pieces
// is judged piece by piece.
QStringList parseScanOutput(const QString& chunk);
