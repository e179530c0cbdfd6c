#pragma once

#include <QString>

// The address one line of the address box names: the line without blanks
// around it, in the dotted form the tool shows and connects to ("1.2.3" is
// 1.2.0.3, "0x0a000001" is 10.0.0.1). Empty when the line is no IPv4 address.
QString machineAddress(const QString& line);
