#include "device/DeviceConsole.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>

#include "ToolFont.h"

namespace
{

const QColor kTextColour(50, 255, 0);
const QColor kBackgroundColour(Qt::black);
const QColor kNoticeColour(120, 200, 255);

}  // namespace

DeviceConsole::DeviceConsole(QPlainTextEdit& view)
    : m_view(view),
      m_document(*view.document()),
      m_history(*view.document()),
      m_output(m_document, kTextColour, kBackgroundColour),
      m_errors(m_document, kTextColour, kBackgroundColour)
{
    QPalette palette = view.palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    {
        palette.setColor(group, QPalette::Text, kTextColour);
        palette.setColor(group, QPalette::Base, kBackgroundColour);
    }
    view.setPalette(palette);
    // Columns of listings line up only in a font of fixed width.
    view.setFont(consoleFont(view.font()));
}

void DeviceConsole::showOutput(const QString& text)
{
    m_output.write(text);
    added();
}

void DeviceConsole::showErrors(const QString& text)
{
    m_errors.write(text);
    added();
}

void DeviceConsole::showNotice(const QString& line)
{
    QTextCharFormat notice;
    notice.setForeground(kNoticeColour);
    m_document.beginEdit();
    m_document.startLine();
    m_document.write(line + QLatin1Char('\n'), notice);
    m_document.endEdit();
    added();
}

void DeviceConsole::added()
{
    m_history.trim();
    QScrollBar* scrollBar = m_view.verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
}
