#pragma once

#include <QTextCursor>

class QString;
class QTextCharFormat;
class QTextDocument;

// A console's text as a terminal keeps it: a cursor on the last line, where
// text overwrites what is under it, so that a line redrawn after a carriage
// return (a progress line) shows once, in its latest state. A line longer
// than the device's terminal is wide goes on in the same line of the
// document, but a carriage return goes back only to the start of its last
// row, as on the terminal (the shell redraws a long command line that way).
// Lines above the last one are never changed again, which keeps the cost of
// every write to the size of the line it touches.
class ConsoleDocument
{
public:
    // Text goes on in a new line after this many characters, as on a
    // terminal this wide: a line is laid out again, whole, at every write to
    // it, and output without line breaks (a binary file shown by mistake)
    // would make each write cost all of it.
    static constexpr int kMaxLineLength = 4096;

    explicit ConsoleDocument(QTextDocument& document);

    // The edits between these two reach the document's layout as one change:
    // a chunk of many short coloured runs is laid out once, not once a run.
    void beginEdit();
    void endEdit();

    // Writes `text` at the cursor, over what is there; a line feed in it
    // starts a new line below everything.
    void write(const QString& text, const QTextCharFormat& format);
    void carriageReturn();
    // A new line below everything, cursor at its start.
    void lineFeed();
    // Removes the character before the cursor, if the line has one.
    void backspace();
    enum class Erase
    {
        ToEnd,
        ToCursor,
        WholeLine,
    };
    // Blanks a part of the cursor's row, the cursor staying where it is.
    void eraseInLine(Erase part);
    // Starts a new line unless the cursor is at the start of an empty one.
    void startLine();

private:
    // Inserts at the end of the cursor's line, starting new lines where the
    // line would grow past its length.
    void append(const QString& text, const QTextCharFormat& format);

    QTextCursor m_cursor;
    // Where the cursor's row starts in its line.
    int m_rowStart = 0;
};
