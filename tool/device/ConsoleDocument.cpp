#include "device/ConsoleDocument.h"

#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

ConsoleDocument::ConsoleDocument(QTextDocument& document) : m_cursor(&document)
{
    m_cursor.movePosition(QTextCursor::End);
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
    // At the end, the usual case, a whole chunk of lines goes in at once.
    if (m_cursor.atBlockEnd())
    {
        append(text, format);
        return;
    }
    const int lineBreak = text.indexOf(QLatin1Char('\n'));
    const int overwritten = lineBreak < 0 ? text.size() : lineBreak;
    const int lineEnd = m_cursor.block().position() + m_cursor.block().length() - 1;
    m_cursor.setPosition(qMin(m_cursor.position() + overwritten, lineEnd), QTextCursor::KeepAnchor);
    m_cursor.insertText(text.left(overwritten), format);
    if (lineBreak < 0)
        return;
    m_cursor.movePosition(QTextCursor::End);
    append(text.mid(lineBreak), format);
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
    m_cursor.movePosition(QTextCursor::StartOfBlock);
}

void ConsoleDocument::lineFeed()
{
    m_cursor.movePosition(QTextCursor::End);
    m_cursor.insertBlock();
}

void ConsoleDocument::backspace()
{
    if (!m_cursor.atBlockStart())
        m_cursor.deletePreviousChar();
}

void ConsoleDocument::eraseInLine(Erase part)
{
    const QTextBlock line = m_cursor.block();
    const int column = m_cursor.positionInBlock();
    if (part != Erase::ToEnd)
    {
        // Blanks, not removal: the text right of them keeps its columns. The
        // character under the cursor goes too; with the whole line it goes below.
        const int blanks = part == Erase::ToCursor ? qMin(column + 1, line.length() - 1) : column;
        QTextCursor start(m_cursor);
        start.setPosition(line.position());
        start.setPosition(line.position() + blanks, QTextCursor::KeepAnchor);
        start.insertText(QString(blanks, QLatin1Char(' ')), QTextCharFormat());
        m_cursor.setPosition(line.position() + column);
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
