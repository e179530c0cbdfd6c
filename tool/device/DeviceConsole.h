#pragma once

#include <QString>

#include "device/ConsoleDocument.h"
#include "device/ConsoleHistory.h"
#include "device/TerminalParser.h"

class QPlainTextEdit;

// The console of a device tab, green on black in a fixed-width font: what
// the device's shell and the file copies print, read as a terminal would,
// and the tool's own notices on lines of their own, in a colour of their
// own. It shows the end after everything it adds.
class DeviceConsole
{
public:
    explicit DeviceConsole(QPlainTextEdit& view);

    void showOutput(const QString& text);
    void showErrors(const QString& text);
    void showNotice(const QString& line);
    // To be called when the view has been shown again.
    void shown();

private:
    // Trims the history and shows the end, after every addition.
    void added();

    QPlainTextEdit& m_view;
    ConsoleDocument m_document;
    ConsoleHistory m_history;
    // Text came while the view was hidden: its end is not in view yet.
    bool m_endHidden = false;
    // Output and error text each have their own parser over the one document.
    TerminalParser m_output;
    TerminalParser m_errors;
};
