#include "device/ConsoleHistory.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace
{

// Trimmed down to these: a console fed without pause trims once for every
// twentieth of its budget, in one removal, not a little at every write. A
// larger step would let a full console's memory swing with it.
constexpr int kTrimmedLines = ConsoleHistory::kMaxLines / 20 * 19;
constexpr int kTrimmedCharacters = ConsoleHistory::kMaxCharacters / 20 * 19;

}  // namespace

ConsoleHistory::ConsoleHistory(QTextDocument& document) : m_document(document)
{
    m_document.setUndoRedoEnabled(false);
}

void ConsoleHistory::trim()
{
    const int lines = m_document.blockCount();
    const int characters = m_document.characterCount();
    int end = 0;
    if (lines > kMaxLines)
        end = m_document.findBlockByNumber(lines - kTrimmedLines).position();
    if (characters > kMaxCharacters)
    {
        // Whole lines go, up to and with the one at the cut; a last line
        // longer than the whole budget loses its start.
        const int cut = characters - kTrimmedCharacters;
        const QTextBlock line = m_document.findBlock(cut);
        end = qMax(end, line.next().isValid() ? line.next().position() : cut);
    }
    if (end == 0)
        return;
    QTextCursor oldest(&m_document);
    oldest.setPosition(end, QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}
