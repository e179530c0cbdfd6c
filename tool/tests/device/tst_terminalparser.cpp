/*
 * Feeds pieces of shell output to TerminalParser, which writes through a ConsoleDocument into a
 * plain QTextDocument, and compares the outcome with what a terminal would show. No widget is
 * involved. render() turns the document back into one string in which formats are spelled out, so
 * text and attributes are checked together. The parser keeps its state from one write() to the
 * next, which is why the table gives its input as lists of chunks: where a chunk ends is part of
 * the case.
 */
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "device/ConsoleDocument.h"
#include "device/TerminalParser.h"

namespace
{

// Handed to the parsers with black as the console's own colours. They appear in a format only
// under reverse video.
const QColor kConsoleGreen(50, 255, 0);

// The document as text, each run with a format of its own written as
// {attributes:text}: "fg" and "bg" with the colour, "b" bold, "i" italic,
// "u" underlined. Text without a format of its own shows in the console's colours.
QString render(const QTextDocument& document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    {
        QString line;
        // A fragment is a run of text in one format, so neighbouring pieces with equal formats
        // come out as one, however they were split into chunks.
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
        {
            const QTextCharFormat format = fragment.fragment().charFormat();
            QStringList attributes;
            // Asks whether a brush is set, not which colour it has. Plain text must carry none;
            // setting the console's green on it would show here as {fg#32ff00:...}.
            if (format.hasProperty(QTextFormat::ForegroundBrush))
                attributes << QStringLiteral("fg") + format.foreground().color().name();
            if (format.hasProperty(QTextFormat::BackgroundBrush))
                attributes << QStringLiteral("bg") + format.background().color().name();
            if (format.fontWeight() > QFont::Normal)
                attributes << QStringLiteral("b");
            if (format.fontItalic())
                attributes << QStringLiteral("i");
            if (format.fontUnderline())
                attributes << QStringLiteral("u");
            const QString text = fragment.fragment().text();
            // The two-argument arg() fills both places in one pass, so a "%1" within the console
            // text is left alone.
            line += attributes.isEmpty()
                        ? text
                        : QStringLiteral("{%1:%2}").arg(attributes.join(QLatin1Char(' ')), text);
        }
        lines << line;
    }
    // An empty last block gives a trailing line break, so an expected string ending in \n means
    // the cursor stands on a new, empty line.
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

class TerminalParserTest : public QObject
{
    Q_OBJECT

private slots:
    void showsWhatATerminalWouldShow_data();
    void showsWhatATerminalWouldShow();
    void keepsEachSourcesSequenceApart();
    void toolLinesStartOnALineOfTheirOwn();
};

void TerminalParserTest::showsWhatATerminalWouldShow_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("shown");

    const QString esc(QChar(0x1B));
    // Lets the table write ESC as ^[ and decodes the rest as UTF-8. Each part becomes one write()
    // to the parser.
    const auto chunks = [&esc](std::initializer_list<const char*> parts)
    {
        QStringList list;
        for (const char* part : parts)
            list << QString::fromUtf8(part).replace(QStringLiteral("^["), esc);
        return list;
    };

    // What Debian's bash prints around a command: bracketed paste on with the
    // prompt, the window title in an OSC, bracketed paste off after Enter.
    QTest::newRow("bracketed paste and title")
        << chunks({"^[]0;root@tvx: ~\a^[[?2004hroot@tvx:~# ", "ls\r\n^[[?2004l\r", "a  b\r\n"})
        << "root@tvx:~# ls\na  b\n";
    QTest::newRow("string ended by ESC backslash") << chunks({"^[]0;title^[\\x"}) << "x";
    // Several attributes in one sequence add up, and a leading zero does not matter: 01;34 is bold
    // and blue.
    QTest::newRow("ls --color=always")
        << chunks({"^[[0m^[[01;34mdir^[[0m  file  ^[[01;32mrun.sh^[[0m\r\n"})
        << "{fg#2472c8 b:dir}  file  {fg#0dbc79 b:run.sh}\n";
    // 39 takes back the foreground alone, while a sequence with no parameter counts as 0 and
    // resets everything.
    QTest::newRow("default colour and reset")
        << chunks({"^[[31mred^[[39m plain ^[[1;4;33my^[[m end"})
        << "{fg#cd3131:red} plain {fg#e5e510 b u:y} end";
    // Colour 196 lies in the 6x6x6 cube that starts at 16: 196 - 16 = 180 = 5 * 36, full red with
    // no green or blue. In 0;44 the reset comes first, so d keeps its background but loses c's
    // foreground.
    QTest::newRow("bright, 256 and direct colours, background")
        << chunks({"^[[91ma^[[38;5;196mb^[[38;2;1;2;3mc^[[0;44md^[[49me"})
        << "{fg#f14c4c:a}{fg#ff0000:b}{fg#010203:c}{bg#2472c8:d}e";
    // No colour has been set, so the swap falls back on the two colours given to the parser: black
    // text on #32ff00, which is 50, 255, 0.
    QTest::newRow("reverse video swaps the console's colours")
        << chunks({"^[[7mr^[[27mn"}) << "{fg#000000 bg#32ff00:r}n";
    QTest::newRow("carriage return rewrites the line")
        << chunks({"Progress 10%\rProgress 20%\r", "Progress 100%\r\n", "next"})
        << "Progress 100%\nnext";
    QTest::newRow("shorter redraw erases the rest")
        << chunks({"Reading lists... 50%\rReading lists... Done^[[K\r\n"})
        << "Reading lists... Done\n";
    // As on a terminal: without an erase the end of the longer line stays.
    QTest::newRow("shorter redraw overwrites") << chunks({"abcdef\rxy"}) << "xycdef";
    QTest::newRow("erase the whole line") << chunks({"12345\r^[[2Kab"}) << "ab";
    // Past the terminal's 80 columns a carriage return goes back to the start
    // of the last row: how bash redraws a long command line as it is echoed.
    QTest::newRow("carriage return in a wrapped line")
        << QStringList{QString(80, QLatin1Char('a')) + " \rbc", "\rd"}
        << QString(80, QLatin1Char('a')) + "dc";
    // After exactly 80 characters the cursor still belongs to the first row, so the return and b
    // replace the first a. On the next line the backspace has nowhere to go. Of the 85 c's five
    // fall into a second row; the return goes to its start, d replaces one c and the erase removes
    // the other four.
    QTest::newRow("a full row wraps with the next character")
        << QStringList{QString(80, QLatin1Char('a')),
                       "\rb\r\n\b" + QString(85, QLatin1Char('c')) + "\rd" + esc + "[K"}
        << "b" + QString(79, QLatin1Char('a')) + "\n" + QString(80, QLatin1Char('c')) + "d";
    // A carriage return at the end of a chunk must not add a line of its own, and a second one
    // before the line feed changes nothing.
    QTest::newRow("carriage return and line feed in two chunks")
        << chunks({"line\r", "\nnext\r", "\r\n"}) << "line\nnext\n";
    QTest::newRow("line feeds alone") << chunks({"a\n\nb"}) << "a\n\nb";
    // Backspace moves without erasing, so d replaces c. At the start of a line it does not climb
    // back to the line before.
    QTest::newRow("backspace") << chunks({"abc\bd", "\n\bx"}) << "abd\nx";
    // The breaks fall inside a parameter, between ESC and its bracket, and inside a window title.
    QTest::newRow("sequence split across chunks")
        << chunks({"^[[3", "1mred^[", "[0m ok ^[]0;ti", "tle\a$ "}) << "{fg#cd3131:red} ok $ ";
    QTest::newRow("lone ESC at the end of a chunk") << chunks({"abc^[", "[1mB"}) << "abc{b:B}";
    // The unfinished ESC is dropped, but the line break after it still counts.
    QTest::newRow("ESC broken off by a line break") << chunks({"abc^[", "\r\ndef"}) << "abc\ndef";
    // Clearing the screen and moving the cursor are swallowed as well, so "plain" stays where it
    // is. The x belongs to a control string and is not shown.
    QTest::newRow("unknown sequences are consumed")
        << chunks({"^[[5n^[[?25l^[7^[(B^[=plain^[[2J^[[H^[[1;1f^[Px^[\\"}) << "plain";
    // 80 characters of parameters come before 31m. The sequence is consumed up to its m without
    // effect, so X is neither bold nor red.
    QTest::newRow("overlong parameters drop the sequence")
        << QStringList{esc + "[" + QStringLiteral("1;").repeated(40) + "31mX"} << "X";
    // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
    QTest::newRow("other controls show nothing, tabs stay") << chunks({"a\a\x01"
                                                                       "b\tc\x7f"})
                                                            << "ab\tc";
    QTest::newRow("text after ESC is kept")
        << chunks({"^[\xc3\xa9t\xc3\xa9"}) << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
}

void TerminalParserTest::showsWhatATerminalWouldShow()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, shown);

    // A new set for each row, so no half-read sequence leaks into the next. Locals are destroyed
    // in reverse order, so the document outlives what is built on it.
    QTextDocument document;
    ConsoleDocument console(document);
    TerminalParser parser(console, kConsoleGreen, Qt::black);
    for (const QString& chunk : chunks)
        parser.write(chunk);
    QCOMPARE(render(document), shown);
}

void TerminalParserTest::keepsEachSourcesSequenceApart()
{
    QTextDocument document;
    ConsoleDocument console(document);
    TerminalParser output(console, kConsoleGreen, Qt::black);
    TerminalParser errors(console, kConsoleGreen, Qt::black);
    // Left open on purpose. With shared state the A of "Access" would end the sequence and vanish,
    // and "2mok" would show as text. Kept apart, "2m" completes 32, green.
    output.write(QStringLiteral("\x1b[3"));
    errors.write(QStringLiteral("Access denied\r\n"));
    output.write(QStringLiteral("2mok"));
    QCOMPARE(render(document), QStringLiteral("Access denied\n{fg#0dbc79:ok}"));
}

void TerminalParserTest::toolLinesStartOnALineOfTheirOwn()
{
    QTextDocument document;
    ConsoleDocument console(document);
    // The document is still empty, so this must not leave a blank line at the top.
    console.startLine();
    console.write(QStringLiteral("first"), QTextCharFormat());
    console.startLine();
    // Already at the start of a line, so the second call adds nothing.
    console.startLine();
    console.write(QStringLiteral("second"), QTextCharFormat());
    QCOMPARE(document.toPlainText(), QStringLiteral("first\nsecond"));
}

QTEST_MAIN(TerminalParserTest)
#include "tst_terminalparser.moc"
