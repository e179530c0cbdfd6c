#include "device/TerminalParser.h"

#include "device/ConsoleDocument.h"

namespace
{

constexpr char16_t kBell = 0x07;
constexpr char16_t kBackspace = 0x08;
constexpr char16_t kTab = 0x09;
constexpr char16_t kLineFeed = 0x0A;
constexpr char16_t kVerticalTab = 0x0B;
constexpr char16_t kFormFeed = 0x0C;
constexpr char16_t kCarriageReturn = 0x0D;
constexpr char16_t kCancel = 0x18;
constexpr char16_t kSubstitute = 0x1A;
constexpr char16_t kEscape = 0x1B;
constexpr char16_t kDelete = 0x7F;
// Longer parameter lists than any real sequence has are not kept.
constexpr int kMaxParameterLength = 64;
constexpr int kMaxParameter = 0xFFFF;

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == kDelete;
}

bool isIntermediate(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x2F;
}

bool isParameter(QChar c)
{
    return c.unicode() >= 0x30 && c.unicode() <= 0x3F;
}

bool isFinal(QChar c)
{
    return c.unicode() >= 0x40 && c.unicode() <= 0x7E;
}

// The eight colours and their bright forms, chosen to read well on black.
QColor basicColour(int index)
{
    static const QColor colours[16] = {
        {0, 0, 0},       {205, 49, 49},   {13, 188, 121}, {229, 229, 16},
        {36, 114, 200},  {188, 63, 188},  {17, 168, 205}, {229, 229, 229},
        {102, 102, 102}, {241, 76, 76},   {35, 209, 139}, {245, 245, 67},
        {59, 142, 234},  {214, 112, 214}, {41, 184, 219}, {255, 255, 255},
    };
    return colours[index];
}

// The 256-colour table: the sixteen above, a 6x6x6 cube, 24 greys.
QColor indexedColour(int index)
{
    if (index < 16)
        return basicColour(index);
    if (index < 232)
    {
        const auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
        const int cube = index - 16;
        return QColor(level(cube / 36), level(cube / 6 % 6), level(cube % 6));
    }
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

// An extended colour (38 or 48, then 5 and an index or 2 and red, green,
// blue) starting at `parameters[at]`; `at` is left on its last parameter.
QColor extendedColour(const QVector<int>& parameters, int& at)
{
    if (at + 1 >= parameters.size())
        return QColor();
    if (parameters.at(at + 1) == 5 && at + 2 < parameters.size())
    {
        at += 2;
        return parameters.at(at) < 256 ? indexedColour(parameters.at(at)) : QColor();
    }
    if (parameters.at(at + 1) == 2 && at + 4 < parameters.size())
    {
        at += 4;
        const auto channel = [&parameters, at](int offset)
        { return qMin(parameters.at(at - offset), 255); };
        return QColor(channel(2), channel(1), channel(0));
    }
    at = parameters.size();
    return QColor();
}

QVector<int> numbers(const QString& parameters)
{
    // Sub-parameters (38:5:n) count as parameters of their own; an empty one is 0.
    QVector<int> values{0};
    for (const QChar c : parameters)
    {
        if (c == QLatin1Char(';') || c == QLatin1Char(':'))
            values.append(0);
        else if (c.isDigit())
            values.last() = qMin(values.last() * 10 + c.digitValue(), kMaxParameter);
    }
    return values;
}

}  // namespace

TerminalParser::TerminalParser(ConsoleDocument& console,
                               const QColor& foreground,
                               const QColor& background)
    : m_console(console), m_defaultForeground(foreground), m_defaultBackground(background)
{
}

void TerminalParser::write(const QString& chunk)
{
    m_console.beginEdit();
    const int size = chunk.size();
    int i = 0;
    while (i < size)
    {
        if (m_state == State::Text)
        {
            // Runs of printable text are taken whole: the common case stays cheap.
            const int start = i;
            while (i < size && (!isControl(chunk.at(i)) || chunk.at(i) == kTab))
                ++i;
            if (i > start)
            {
                moveToLineStart();
                m_text.append(chunk.constData() + start, i - start);
            }
            if (i < size)
                control(chunk.at(i++));
            continue;
        }
        if (readSequence(chunk.at(i)))
            control(chunk.at(i));
        ++i;
    }
    flushText();
    m_console.endEdit();
}

void TerminalParser::control(QChar c)
{
    switch (c.unicode())
    {
        case kLineFeed:
        case kVerticalTab:
        case kFormFeed:
            // Line feeds stay in the text, so that lines go into the console a
            // chunk at a time; after CR LF the new line starts at its start anyway.
            m_carriageReturn = false;
            m_text.append(QLatin1Char('\n'));
            return;
        case kCarriageReturn:
            m_carriageReturn = true;
            return;
        case kBell:
            return;
    }
    moveToLineStart();
    if (!isControl(c) || c == kTab)
    {
        m_text.append(c);
        return;
    }
    switch (c.unicode())
    {
        case kEscape:
            flushText();
            m_state = State::Escape;
            return;
        case kBackspace:
            flushText();
            m_console.backspace();
            return;
        default:
            // The other controls have nothing to show.
            return;
    }
}

void TerminalParser::moveToLineStart()
{
    if (!m_carriageReturn)
        return;
    m_carriageReturn = false;
    flushText();
    m_console.carriageReturn();
}

bool TerminalParser::readSequence(QChar c)
{
    switch (m_state)
    {
        case State::Text:
            return true;
        case State::Escape:
            if (c == QLatin1Char('['))
            {
                m_parameters.clear();
                m_parametersTooLong = false;
                m_state = State::ControlSequence;
            }
            else if (c == QLatin1Char(']') || c == QLatin1Char('P') || c == QLatin1Char('X') ||
                     c == QLatin1Char('^') || c == QLatin1Char('_'))
                m_state = State::String;
            else if (isIntermediate(c))
                m_state = State::EscapeIntermediate;
            else if (isParameter(c) || isFinal(c))
                m_state = State::Text;  // a two-character escape, such as ESC 7 or ESC =
            else
                break;
            return false;
        case State::EscapeIntermediate:
            if (isIntermediate(c))
                return false;
            if (isParameter(c) || isFinal(c))
            {
                m_state = State::Text;  // such as ESC ( B, a character set
                return false;
            }
            break;
        case State::ControlSequence:
            if (isParameter(c))
            {
                if (m_parameters.size() < kMaxParameterLength)
                    m_parameters.append(c);
                else
                    m_parametersTooLong = true;
                return false;
            }
            if (isIntermediate(c))
                return false;
            if (isFinal(c))
            {
                m_state = State::Text;
                if (!m_parametersTooLong)
                    endControlSequence(c);
                return false;
            }
            break;
        case State::String:
            if (c == kBell || c == kCancel || c == kSubstitute)
                m_state = State::Text;
            else if (c == kEscape)
                m_state = State::StringEscape;
            return false;
        case State::StringEscape:
            // ESC backslash ends the string; any other escape ends it too and begins anew.
            m_state = State::Escape;
            if (c == QLatin1Char('\\'))
            {
                m_state = State::Text;
                return false;
            }
            return readSequence(c);
    }
    // A control or a character that no sequence holds: the sequence is dropped
    // and the character read as it stands.
    m_state = State::Text;
    return true;
}

void TerminalParser::flushText()
{
    if (m_text.isEmpty())
        return;
    m_console.write(m_text, m_format);
    m_text.clear();
}

void TerminalParser::endControlSequence(QChar final)
{
    // Private sequences (ESC [ ? 2004 h, bracketed paste) change modes that a
    // console without a keyboard of its own does not have.
    if (!m_parameters.isEmpty() && !m_parameters.at(0).isDigit() &&
        m_parameters.at(0) != QLatin1Char(';'))
        return;
    const QVector<int> parameters = numbers(m_parameters);
    switch (final.unicode())
    {
        case 'm':
            selectGraphicRendition(parameters);
            return;
        case 'K':
            switch (parameters.value(0))
            {
                case 0:
                    m_console.eraseInLine(ConsoleDocument::Erase::ToEnd);
                    return;
                case 1:
                    m_console.eraseInLine(ConsoleDocument::Erase::ToCursor);
                    return;
                case 2:
                    m_console.eraseInLine(ConsoleDocument::Erase::WholeLine);
                    return;
            }
            return;
        default:
            // Cursor movement, scrolling regions, screen erasure: a console that
            // only grows at its end has no screen to address.
            return;
    }
}

void TerminalParser::selectGraphicRendition(const QVector<int>& parameters)
{
    for (int at = 0; at < parameters.size(); ++at)
    {
        const int parameter = parameters.at(at);
        if (parameter == 0)
        {
            m_foreground = m_background = QColor();
            m_bold = m_italic = m_underline = m_reverse = false;
        }
        else if (parameter == 1)
            m_bold = true;
        else if (parameter == 3)
            m_italic = true;
        else if (parameter == 4)
            m_underline = true;
        else if (parameter == 7)
            m_reverse = true;
        else if (parameter == 22)
            m_bold = false;
        else if (parameter == 23)
            m_italic = false;
        else if (parameter == 24)
            m_underline = false;
        else if (parameter == 27)
            m_reverse = false;
        else if (parameter >= 30 && parameter <= 37)
            m_foreground = basicColour(parameter - 30);
        else if (parameter == 38)
            m_foreground = extendedColour(parameters, at);
        else if (parameter == 39)
            m_foreground = QColor();
        else if (parameter >= 40 && parameter <= 47)
            m_background = basicColour(parameter - 40);
        else if (parameter == 48)
            m_background = extendedColour(parameters, at);
        else if (parameter == 49)
            m_background = QColor();
        else if (parameter >= 90 && parameter <= 97)
            m_foreground = basicColour(parameter - 90 + 8);
        else if (parameter >= 100 && parameter <= 107)
            m_background = basicColour(parameter - 100 + 8);
    }
    updateFormat();
}

void TerminalParser::updateFormat()
{
    QColor foreground = m_foreground;
    QColor background = m_background;
    if (m_reverse)
    {
        foreground = m_background.isValid() ? m_background : m_defaultBackground;
        background = m_foreground.isValid() ? m_foreground : m_defaultForeground;
    }
    // No colour of its own: the console's palette shows it in its green.
    m_format = QTextCharFormat();
    if (foreground.isValid())
        m_format.setForeground(foreground);
    if (background.isValid())
        m_format.setBackground(background);
    if (m_bold)
        m_format.setFontWeight(QFont::Bold);
    if (m_italic)
        m_format.setFontItalic(true);
    if (m_underline)
        m_format.setFontUnderline(true);
}
