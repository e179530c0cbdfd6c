#include "device/DeviceConsole.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QResizeEvent>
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

void DeviceConsole::shown()
{
    if (!m_endHidden)
        return;
    m_endHidden = false;
    // Hidden, the view reckons its scroll range as if one line filled it, and
    // showing it does not reckon it again: scrolled to that end, it would show
    // the last line at its top above blank space. A resize of its viewport
    // makes it reckon again.
    QResizeEvent resize(m_view.viewport()->size(), m_view.viewport()->size());
    QCoreApplication::sendEvent(m_view.viewport(), &resize);
    QScrollBar* scrollBar = m_view.verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
}

void DeviceConsole::added()
{
    m_history.trim();
    m_endHidden = m_endHidden || !m_view.isVisible();
    QScrollBar* scrollBar = m_view.verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
}
