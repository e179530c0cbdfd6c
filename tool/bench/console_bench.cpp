// Device-like output (lines of 80 to 200 characters, 4 KB chunks) fed into a
// MachinePage console, chunk by chunk with the event loop running in between
// as in the tool, against the whole-text approach (take the console's text,
// append, set it back) on a console of the same kind. A second kind of output
// is a terminal's: coloured listings and progress lines redrawn after
// carriage returns.

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "ProcessMemory.h"
#include "device/MachinePage.h"

namespace
{

constexpr int kChunkSize = 4096;
constexpr qint64 kAppendBytes = 20 * 1024 * 1024;
constexpr qint64 kWholeTextBytes = 2 * 1024 * 1024;
constexpr int kWindowChunks = 1000;
constexpr int kMinLineLength = 80;
constexpr int kLineLengthSpread = 121;  // 80 to 200 characters
constexpr std::uint32_t kSeed = 20240601u;

std::vector<QString> chunksOf(QByteArray text, qint64 bytes)
{
    text.truncate(static_cast<int>(bytes));
    std::vector<QString> chunks;
    for (int offset = 0; offset < text.size(); offset += kChunkSize)
        chunks.push_back(QString::fromLatin1(text.mid(offset, kChunkSize)));
    return chunks;
}

// Printable ASCII; ESC never occurs in it.
void appendRandomText(QByteArray& text, std::mt19937& random, int length)
{
    for (int i = 0; i < length; ++i)
        text.append(static_cast<char>(' ' + random() % 95));
}

std::vector<QString> deviceOutput(qint64 bytes)
{
    std::mt19937 random(kSeed);
    QByteArray text;
    text.reserve(static_cast<int>(bytes + 256));
    while (text.size() < bytes)
    {
        appendRandomText(text, random, kMinLineLength + static_cast<int>(random() % kLineLengthSpread));
        text.append('\n');
    }
    return chunksOf(text, bytes);
}

// As `ls --color=always` and apt-get print over a terminal: CR LF line ends,
// names in bold colours between resets, and progress lines drawn ten times
// over with carriage returns and an erase to the end of the line.
std::vector<QString> terminalOutput(qint64 bytes)
{
    std::mt19937 random(kSeed);
    QByteArray text;
    text.reserve(static_cast<int>(bytes + 1024));
    while (text.size() < bytes)
    {
        if (random() % 2 == 0)
        {
            for (int name = 0; name < 6; ++name)
            {
                text.append("\x1b[01;3").append(static_cast<char>('1' + random() % 6)).append('m');
                appendRandomText(text, random, 6 + static_cast<int>(random() % 12));
                text.append("\x1b[0m  ");
            }
        }
        else
        {
            for (int percent = 0; percent <= 100; percent += 10)
            {
                text.append('\r');
                appendRandomText(text, random, 40 + static_cast<int>(random() % 30));
                text.append(' ').append(QByteArray::number(percent)).append("%\x1b[K");
            }
        }
        text.append("\r\n");
    }
    return chunksOf(text, bytes);
}

struct Figures
{
    double totalMs = 0;
    double firstMs = 0;  // the first `window` chunks
    double lastMs = 0;   // the last `window` chunks
    int window = 0;
};

Figures feed(const std::vector<QString>& chunks, const std::function<void(const QString&)>& show)
{
    std::vector<qint64> costs;
    costs.reserve(chunks.size());
    QElapsedTimer timer;
    for (const QString& chunk : chunks)
    {
        timer.start();
        show(chunk);
        QCoreApplication::processEvents();
        costs.push_back(timer.nsecsElapsed());
    }
    Figures figures;
    figures.window = qMin<int>(kWindowChunks, static_cast<int>(chunks.size()) / 5);
    for (size_t i = 0; i < costs.size(); ++i)
    {
        const double ms = costs[i] / 1e6;
        figures.totalMs += ms;
        if (i < static_cast<size_t>(figures.window))
            figures.firstMs += ms;
        if (i >= costs.size() - static_cast<size_t>(figures.window))
            figures.lastMs += ms;
    }
    return figures;
}

void print(const char* name, qint64 bytes, const Figures& figures)
{
    std::printf("%-34s %5.1f MB  total %9.1f ms  first %4d chunks %8.1f ms  last %4d chunks %8.1f ms"
                "  last/first %6.2f\n",
                name, bytes / (1024.0 * 1024.0), figures.totalMs, figures.window, figures.firstMs,
                figures.window, figures.lastMs, figures.lastMs / figures.firstMs);
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);

    MachinePage page;
    page.show();
    QCoreApplication::processEvents();
    const std::vector<QString> output = deviceOutput(kAppendBytes);
    const double memoryBefore = residentMegabytes();
    const Figures appended = feed(output, [&page](const QString& chunk) { page.onInputMessage(chunk); });
    const double memoryAfter = residentMegabytes();
    print("MachinePage (append at the end)", kAppendBytes, appended);
    std::printf("memory of the process before and after the 20 MB: %.1f MB, %.1f MB (+%.1f MB)\n",
                memoryBefore, memoryAfter, memoryAfter - memoryBefore);

    MachinePage terminalPage;
    terminalPage.show();
    const Figures terminal = feed(terminalOutput(kAppendBytes), [&terminalPage](const QString& chunk)
                                  { terminalPage.onInputMessage(chunk); });
    print("MachinePage (colours, CR redraws)", kAppendBytes, terminal);

    // The same console as the page's, driven the whole-text way.
    MachinePage wholeTextPage;
    wholeTextPage.show();
    auto* console = wholeTextPage.findChild<QPlainTextEdit*>(QStringLiteral("outputEdit"));
    const Figures wholeText = feed(deviceOutput(kWholeTextBytes),
                                   [console](const QString& chunk)
                                   {
                                       console->setPlainText(console->toPlainText() + chunk);
                                       QScrollBar* scrollBar = console->verticalScrollBar();
                                       scrollBar->setValue(scrollBar->maximum());
                                   });
    print("whole text (take, append, set)", kWholeTextBytes, wholeText);

    std::printf("20 MB appended against 2 MB whole-text: %.2f of its time\n",
                appended.totalMs / wholeText.totalMs);
    std::printf("20 MB of terminal output against 2 MB whole-text: %.2f of its time\n",
                terminal.totalMs / wholeText.totalMs);
    return 0;
}
