#pragma once

#include <QColor>
#include <QString>
#include <QTextCharFormat>
#include <QVector>

class ConsoleDocument;

// Reads what a device's shell and its commands print as a terminal would and
// writes the visible result into a console: control sequences (CSI, OSC and
// the other escapes) are consumed, colours and text attributes of SGR become
// character formats, carriage return, line feed, backspace and erase in line
// move and edit the console's last line. Output arrives in chunks of any
// size, so a sequence cut between two chunks is held until the rest comes.
// One parser per source of text: a sequence that one child leaves half
// written must not swallow the next child's text.
class TerminalParser
{
public:
    // `foreground` and `background` are the console's own colours, which
    // text without a colour of its own keeps; reverse video swaps them.
    TerminalParser(ConsoleDocument& console, const QColor& foreground, const QColor& background);

    void write(const QString& chunk);

private:
    enum class State
    {
        Text,
        Escape,              // ESC seen
        EscapeIntermediate,  // ESC and intermediate bytes, waiting for the final byte
        ControlSequence,     // ESC [ and its parameters
        String,              // OSC, DCS and the like, up to BEL or ESC backslash
        StringEscape,        // ESC inside such a string
    };

    // Returns whether `c` still has to be read as ordinary text or control:
    // a sequence broken off by it is dropped.
    bool readSequence(QChar c);
    void control(QChar c);
    // Carries out a carriage return that nothing but a line feed followed.
    void moveToLineStart();
    void flushText();
    void endControlSequence(QChar final);
    void selectGraphicRendition(const QVector<int>& parameters);
    void updateFormat();

    ConsoleDocument& m_console;
    const QColor m_defaultForeground;
    const QColor m_defaultBackground;
    State m_state = State::Text;
    QString m_text;                 // text and line feeds not yet written
    bool m_carriageReturn = false;  // a carriage return not yet carried out
    QString m_parameters;
    bool m_parametersTooLong = false;

    // Graphic rendition: invalid colours are the console's own.
    QColor m_foreground;
    QColor m_background;
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    bool m_reverse = false;
    QTextCharFormat m_format;
};
