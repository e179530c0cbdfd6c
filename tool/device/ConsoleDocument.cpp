#include "device/ConsoleDocument.h"

#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

namespace
{

// The width of the terminal that plink asks the device for.
constexpr int kColumns = 80;

// The start of the row that the character before `column` is in: a full row
// wraps only when the next character comes.
int rowOf(int column)
{
    return column > 0 ? (column - 1) / kColumns * kColumns : 0;
}

}  // namespace

ConsoleDocument::ConsoleDocument(QTextDocument& document) : m_cursor(&document)
{
    m_cursor.movePosition(QTextCursor::End);
    m_rowStart = rowOf(m_cursor.positionInBlock());
}

void ConsoleDocument::beginEdit()
{
    m_cursor.beginEditBlock();
}

void ConsoleDocument::endEdit()
{
    m_cursor.endEditBlock();
}

void ConsoleDocument::write(const QString& text, const QTextCharFormat& format)
{
    const QTextBlock line = m_cursor.block();
    int overwritten = 0;
    if (!m_cursor.atBlockEnd())
    {
        // Over what the line holds right of the cursor, up to the first line break.
        const int lineBreak = text.indexOf(QLatin1Char('\n'));
        const int lineEnd = line.position() + line.length() - 1;
        overwritten = qMin(lineBreak < 0 ? text.size() : lineBreak, lineEnd - m_cursor.position());
        m_cursor.setPosition(m_cursor.position() + overwritten, QTextCursor::KeepAnchor);
        m_cursor.insertText(text.left(overwritten), format);
        if (overwritten < text.size())
            m_cursor.movePosition(QTextCursor::End);
    }
    // At the end, the usual case, a whole chunk of lines goes in at once.
    if (overwritten < text.size())
        append(text.mid(overwritten), format);
    const int row = rowOf(m_cursor.positionInBlock());
    m_rowStart = m_cursor.block() == line ? qMax(m_rowStart, row) : row;
}

void ConsoleDocument::append(const QString& text, const QTextCharFormat& format)
{
    int column = m_cursor.positionInBlock();
    if (column + text.size() <= kMaxLineLength)
    {
        m_cursor.insertText(text, format);
        return;
    }
    int lineStart = 0;
    QString wrapped;
    for (int lineBreak = 0; lineBreak >= 0; lineStart = lineBreak + 1)
    {
        lineBreak = text.indexOf(QLatin1Char('\n'), lineStart);
        const int end = lineBreak < 0 ? text.size() : lineBreak;
        for (int at = lineStart; at < end;)
        {
            if (column == kMaxLineLength)
            {
                wrapped += QLatin1Char('\n');
                column = 0;
            }
            const int length = qMin(end - at, kMaxLineLength - column);
            wrapped += QStringView(text).mid(at, length);
            column += length;
            at += length;
        }
        if (lineBreak >= 0)
        {
            wrapped += QLatin1Char('\n');
            column = 0;
        }
    }
    m_cursor.insertText(wrapped, format);
}

void ConsoleDocument::carriageReturn()
{
    m_cursor.setPosition(m_cursor.block().position() + m_rowStart);
}

void ConsoleDocument::lineFeed()
{
    m_cursor.movePosition(QTextCursor::End);
    m_cursor.insertBlock();
    m_rowStart = 0;
}

void ConsoleDocument::backspace()
{
    if (m_cursor.positionInBlock() > m_rowStart)
        m_cursor.deletePreviousChar();
}

void ConsoleDocument::eraseInLine(Erase part)
{
    const int rowPosition = m_cursor.block().position() + m_rowStart;
    const int lineEnd = m_cursor.block().position() + m_cursor.block().length() - 1;
    const int column = m_cursor.position() - rowPosition;
    if (part != Erase::ToEnd)
    {
        // Blanks, not removal: the text right of them keeps its columns. The
        // character under the cursor goes too; with the whole row it goes below.
        const int blanks =
            part == Erase::ToCursor ? qMin(column + 1, lineEnd - rowPosition) : column;
        QTextCursor start(m_cursor);
        start.setPosition(rowPosition);
        start.setPosition(rowPosition + blanks, QTextCursor::KeepAnchor);
        start.insertText(QString(blanks, QLatin1Char(' ')), QTextCharFormat());
        m_cursor.setPosition(rowPosition + column);
    }
    if (part != Erase::ToCursor)
    {
        QTextCursor rest(m_cursor);
        rest.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        rest.removeSelectedText();
    }
}

void ConsoleDocument::startLine()
{
    if (m_cursor.block().length() > 1)
        lineFeed();
}
