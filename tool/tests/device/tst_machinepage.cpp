/*
 * Drives MachinePage through simulated clicks, key strokes and console messages, and checks the
 * signals it emits and the text, colours and scroll position of its console. Most tests use the
 * page that init() shows and cleanup() destroys, so console text does not carry over from one test
 * to the next. Widgets are looked up by object name, which makes those names part of what is
 * tested. Input goes in either as user events on the widgets or through the page's slots for
 * output, error text and finished uploads.
 */
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBlock>
#include <QtTest>

#include "device/ConsoleHistory.h"
#include "device/MachinePage.h"
#include "settings/TvxSettingsForm.h"

class MachinePageTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each row of a
    // data-driven one.
    void init();
    void cleanup();

    void hasTheFormsWidgets();
    void consoleIsGreenOnBlackAndReadOnly();
    // Qt Test pairs a slot ending in _data with the slot of the same name, which then runs once
    // per row.
    void buttonsEmitTheirSignals_data();
    void buttonsEmitTheirSignals();
    void enterSendsTheLineAndEmptiesIt();
    void consoleAppendsWithoutLineBreaks();
    void consoleReadsLikeATerminal();
    void consoleScrollsToTheEnd();
    void hiddenTabOpensAtTheEndOfItsOutput();
    void consoleKeepsABoundedHistory_data();
    void consoleKeepsABoundedHistory();
    void changeSettingsShowsEmptiedEditor();

private:
    // Aborts the whole run when the widget is missing. QVERIFY is no use here, because on failure
    // it returns without a value and this function must return a pointer.
    template <typename T>
    T* child(const char* name) const
    {
        T* widget = m_page->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no %s on the page", name);
        return widget;
    }

    std::unique_ptr<MachinePage> m_page;
};

void MachinePageTest::init()
{
    m_page = std::make_unique<MachinePage>();
    m_page->show();
    // Clicks and geometry need a window that is really on screen. A failure here makes Qt Test
    // leave out the test function.
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
}

void MachinePageTest::cleanup()
{
    // Without this the next init() would construct its new page before the old one was released,
    // and two pages would exist at once.
    m_page.reset();
}

void MachinePageTest::hasTheFormsWidgets()
{
    QCOMPARE(m_page->windowTitle(), QStringLiteral("Form"));
    QCOMPARE(child<QGroupBox>("groupBox")->title(), QStringLiteral("Console"));
    QCOMPARE(child<QGroupBox>("groupBox")->minimumSize(), QSize(580, 220));
    QCOMPARE(child<QGroupBox>("groupBox_2")->title(), QStringLiteral("Actions"));
    QCOMPARE(child<QGroupBox>("groupBox_2")->minimumHeight(), 160);

    // Positions are relative to the group box. The first button spans x 10 to 150 at a width of
    // 141, which leaves a gap before the column at 170.
    const struct
    {
        const char* name;
        const char* caption;
        QPoint position;
    } buttons[] = {
        {"internetUpdateButton", "Update from Internet", {10, 30}},
        {"packageUpdateButton", "Update from packages", {10, 70}},
        {"downloadLogsButton", "Download logs", {10, 110}},
        {"pushButton", "Show settings", {170, 30}},
        {"changeSettingsButton", "Change settings", {170, 70}},
        {"clearCacheButton", "Clear cache", {170, 110}},
        {"updateTimeButton", "Update Time", {320, 30}},
        {"restartButton", "Restart TVX2", {540, 30}},
        {"realtimeLogsButton", "Show real time logs", {540, 70}},
        {"controlButton", "Ctrl+C", {540, 110}},
    };
    for (const auto& button : buttons)
    {
        auto* widget = child<QPushButton>(button.name);
        QCOMPARE(widget->text(), QString::fromLatin1(button.caption));
        QCOMPARE(widget->geometry(), QRect(button.position, QSize(141, 31)));
        // geometry() is measured from the parent, so the positions above mean something only if
        // the parent is this box.
        QCOMPARE(widget->parentWidget(), child<QGroupBox>("groupBox_2"));
    }
}

void MachinePageTest::consoleIsGreenOnBlackAndReadOnly()
{
    auto* console = child<QPlainTextEdit>("outputEdit");
    QVERIFY(console->isReadOnly());
    const QPalette palette = console->palette();
    // Qt picks the colour group by whether the window is active, so both are checked: the console
    // must not change colour when the window loses focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    {
        QCOMPARE(palette.color(group, QPalette::Text), QColor(50, 255, 0));
        QCOMPARE(palette.color(group, QPalette::Base), QColor(Qt::black));
    }
    // A fresh editor supplies the expected disabled colour, so the check holds under whatever
    // style the test runs with.
    const QPalette standard = QPlainTextEdit().palette();
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text),
             standard.color(QPalette::Disabled, QPalette::Text));
}

void MachinePageTest::buttonsEmitTheirSignals_data()
{
    QTest::addColumn<QString>("button");
    // Holds the text made by SIGNAL(), the form QSignalSpy takes for a signal named at run time.
    // That lets signals with different parameters share one test body.
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariantList>("arguments");

    QTest::newRow("internet") << "internetUpdateButton" << QByteArray(SIGNAL(updateFromInternet()))
                              << QVariantList{};
    QTest::newRow("packages") << "packageUpdateButton" << QByteArray(SIGNAL(updateFromPackages()))
                              << QVariantList{};
    QTest::newRow("logs") << "downloadLogsButton" << QByteArray(SIGNAL(downloadLogs()))
                          << QVariantList{};
    QTest::newRow("show settings") << "pushButton" << QByteArray(SIGNAL(showSettings()))
                                   << QVariantList{};
    QTest::newRow("change settings") << "changeSettingsButton"
                                     << QByteArray(SIGNAL(downloadSettings())) << QVariantList{};
    QTest::newRow("cache") << "clearCacheButton" << QByteArray(SIGNAL(clearCache()))
                           << QVariantList{};
    QTest::newRow("time") << "updateTimeButton" << QByteArray(SIGNAL(updateTime())) << QVariantList{};
    QTest::newRow("restart") << "restartButton" << QByteArray(SIGNAL(restartSoftware()))
                             << QVariantList{};
    // This button has no signal of its own: it sends a shell command by the same signal as a typed
    // line.
    QTest::newRow("real time logs")
        << "realtimeLogsButton" << QByteArray(SIGNAL(userInput(QString)))
        << QVariantList{QStringLiteral("tail -F /var/log/tvx/tvx.log")};
    // Character 3 is what a terminal sends for Ctrl+C. fromValue() keeps it a QChar in the
    // variant, the type the signal carries.
    QTest::newRow("Ctrl+C") << "controlButton" << QByteArray(SIGNAL(controlCharacter(QChar)))
                            << QVariantList{QVariant::fromValue(QChar(3))};
}

void MachinePageTest::buttonsEmitTheirSignals()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, signal);
    QFETCH(QVariantList, arguments);

    // The spy records from its construction on, so it must come before the click.
    QSignalSpy spy(m_page.get(), signal.constData());
    QTest::mouseClick(m_page->findChild<QPushButton*>(button), Qt::LeftButton);
    // Exactly one emission, so a button connected twice fails too.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first(), arguments);
}

void MachinePageTest::enterSendsTheLineAndEmptiesIt()
{
    QSignalSpy input(m_page.get(), &MachinePage::userInput);
    auto* line = child<QLineEdit>("inputEdit");
    QTest::keyClicks(line, QStringLiteral("uptime"));
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(line->text(), QString());
    // Enter on an empty line is sent as well, as an empty string, so the count reaches 2.
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(input.size(), 2);
    QCOMPARE(input.at(0).first().toString(), QStringLiteral("uptime"));
    QCOMPARE(input.at(1).first().toString(), QString());
}

void MachinePageTest::consoleAppendsWithoutLineBreaks()
{
    // Neither call may start a new paragraph, which is what appendPlainText() would do, giving
    // "abc" and "def" on two lines.
    m_page->onInputMessage(QStringLiteral("abc"));
    m_page->onErrorMessage(QStringLiteral("def"));
    QCOMPARE(child<QPlainTextEdit>("outputEdit")->toPlainText(), QStringLiteral("abcdef"));
}

void MachinePageTest::consoleReadsLikeATerminal()
{
    // Output and error text each keep their own half-read sequence.
    m_page->onInputMessage(QStringLiteral("\x1b[?2004hroot@tvx:~# \x1b[3"));
    // Arrives while the output is still inside ESC [ 3. It must show as text and leave that
    // sequence waiting.
    m_page->onErrorMessage(QStringLiteral("\r\nAccess denied\r\n"));
    // "4m" completes the waiting sequence to ESC [ 34 m, blue. Then the carriage return goes back
    // to the line start, and the four characters of "100%" cover the three of "10%".
    m_page->onInputMessage(QStringLiteral("4mdir\x1b[0m\r\n10%\r100%"));
    auto* console = child<QPlainTextEdit>("outputEdit");
    QCOMPARE(console->toPlainText(), QStringLiteral("root@tvx:~# \nAccess denied\ndir\n100%"));
    // Blocks count from 0: the prompt, "Access denied", then "dir" as number 2.
    const QTextBlock listing = console->document()->findBlockByNumber(2);
    QCOMPARE(listing.begin().fragment().charFormat().foreground().color(), QColor(36, 114, 200));

    // Fixed width, at the size of the form's font.
    const QFontMetrics metrics(console->font());
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")),
             metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")));
    QCOMPARE(console->font().pointSizeF(), m_page->font().pointSizeF());
}

void MachinePageTest::consoleScrollsToTheEnd()
{
    auto* console = child<QPlainTextEdit>("outputEdit");
    QScrollBar* scrollBar = console->verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        m_page->onInputMessage(QStringLiteral("line %1\n").arg(i));
    // Guards the next check: with nothing to scroll, value and maximum would both be 0 and compare
    // equal.
    QVERIFY(scrollBar->maximum() > 0);
    QCOMPARE(scrollBar->value(), scrollBar->maximum());

    // Scrolls up as a user might; the next message, this time error text, must bring the view back
    // to the end.
    scrollBar->setValue(0);
    m_page->onErrorMessage(QStringLiteral("one more\n"));
    QCOMPARE(scrollBar->value(), scrollBar->maximum());
}

void MachinePageTest::hiddenTabOpensAtTheEndOfItsOutput()
{
    // As in the main window: the page is a tab behind another one.
    QTabWidget tabs;
    tabs.resize(739, 473);
    tabs.addTab(new QWidget, QStringLiteral("General"));
    // The tab widget takes ownership, so this page goes with tabs. The page from init() plays no
    // part in this test.
    auto* page = new MachinePage;
    tabs.addTab(page, QStringLiteral("10.0.0.5"));
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    auto* console = page->findChild<QPlainTextEdit*>(QStringLiteral("outputEdit"));
    QScrollBar* scrollBar = console->verticalScrollBar();

    // Output while the tab is behind the other one, then the tab opens; twice,
    // since a tab that was open before comes back differently. The second
    // time more lines come than the console keeps.
    int line = 0;
    for (const int lines : {300, ConsoleHistory::kMaxLines + 500})
    {
        QVERIFY(!page->isVisible());
        for (const int end = line + lines; line < end; line += 10)
        {
            QString chunk;
            for (int i = line; i < line + 10; ++i)
                chunk += QStringLiteral("log line %1\r\n").arg(i);
            page->onInputMessage(chunk);
            // Lets layout and posted events run while the page is hidden, instead of all of them
            // piling up until the tab opens.
            QCoreApplication::processEvents();
        }
        // No line break follows, so the prompt stays the last block of the document.
        page->onInputMessage(QStringLiteral("root@tvx-sim:~# "));

        tabs.setCurrentIndex(1);
        // Gives the newly shown page time to lay itself out and scroll.
        QTest::qWait(20);
        QVERIFY(scrollBar->maximum() > 0);
        QCOMPARE(scrollBar->value(), scrollBar->maximum());
        // The prompt, the last line, is at the bottom of the view, not at its
        // top above blank space.
        const QRect lastLine = console->cursorRect(QTextCursor(console->document()->lastBlock()));
        QVERIFY(console->viewport()->rect().contains(lastLine));
        // Less than two line heights may remain below the last line. In a view 200 high with lines
        // of 15, its bottom must lie below 170; a prompt at the top, with its bottom at 14, fails.
        QVERIFY2(lastLine.bottom() + 2 * lastLine.height() > console->viewport()->height(),
                 qPrintable(QStringLiteral("last line at %1 of %2")
                                .arg(lastLine.bottom())
                                .arg(console->viewport()->height())));
        // Hides the page again, as the check at the start of the next round demands.
        tabs.setCurrentIndex(0);
    }
}

void MachinePageTest::consoleKeepsABoundedHistory_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("lineLength");

    QTest::newRow("service log lines") << ConsoleHistory::kMaxLines * 2 << 113;
    QTest::newRow("long lines") << 3000 << 2000;
    // Half as long again as the character limit and all in one line, so there is no older line to
    // drop and the line itself must be cut.
    QTest::newRow("one line without end") << 1 << ConsoleHistory::kMaxCharacters * 3 / 2;
}

void MachinePageTest::consoleKeepsABoundedHistory()
{
    QFETCH(int, lines);
    QFETCH(int, lineLength);

    auto* console = child<QPlainTextEdit>("outputEdit");
    QTextDocument* document = console->document();
    // Numbered lines, each as long as asked, fed in chunks as a shell sends them.
    const auto line = [lineLength](int number)
    {
        // Six digits and a colon: number 42 gives "000042:", and at a length of 113 another 106
        // x's follow. A length below 7 would leave no room for the label.
        const QString label = QStringLiteral("%1:").arg(number, 6, 10, QLatin1Char('0'));
        return label + QString(lineLength - label.size(), QLatin1Char('x'));
    };
    QString chunk;
    for (int number = 0; number < lines; ++number)
    {
        chunk += line(number) + QStringLiteral("\r\n");
        // With 113 characters and a line break, 36 lines make 4140 characters and trigger a send.
        if (chunk.size() >= 4096)
        {
            m_page->onInputMessage(chunk);
            chunk.clear();
        }
    }
    // Sends what is left over, then a line redrawn by a carriage return and never ended.
    m_page->onInputMessage(chunk + QStringLiteral("progress 10%\rprogress 20%"));

    QVERIFY(document->blockCount() <= ConsoleHistory::kMaxLines);
    // characterCount() includes one separator per block, so line breaks count towards the limit.
    QVERIFY(document->characterCount() <= ConsoleHistory::kMaxCharacters);
    // The newest text stays, and the terminal still redraws its last line.
    QCOMPARE(document->lastBlock().text(), QStringLiteral("progress 20%"));
    // The start of this line may have been cut, so only as much of its end is compared as the
    // block still holds. length() counts the block separator, hence the minus one.
    QCOMPARE(document->lastBlock().previous().text(), line(lines - 1).right(document->lastBlock().previous().length() - 1));
    if (lines > 1)
    {
        // Whole lines went, oldest first.
        QCOMPARE(document->lastBlock().previous().text(), line(lines - 1));
        // Reads the number back from the label: "002000:xxx" gives 2000.
        const int firstKept = document->firstBlock().text().section(QLatin1Char(':'), 0, 0).toInt();
        QCOMPARE(document->firstBlock().text(), line(firstKept));
        // The document holds lines firstKept to lines - 1 and the progress line. With 3000 lines
        // and 2000 as the first kept, that is 1001 blocks, and 2000 + 1001 - 1 is 3000. A gap in
        // the middle would break the sum.
        QCOMPARE(firstKept + document->blockCount() - 1, lines);
    }
}

void MachinePageTest::changeSettingsShowsEmptiedEditor()
{
    auto* editor = m_page->findChild<TvxSettingsForm*>();
    QVERIFY(editor == nullptr);  // a window of its own, not a child widget
    const auto windows = QApplication::topLevelWidgets();
    TvxSettingsForm* form = nullptr;
    // Keeps the first match; the cast gives null for windows of other classes.
    for (QWidget* window : windows)
        form = form ? form : qobject_cast<TvxSettingsForm*>(window);
    QVERIFY(form);
    QVERIFY(!form->isVisible());

    QSignalSpy download(m_page.get(), &MachinePage::downloadSettings);
    QTest::mouseClick(child<QPushButton>("changeSettingsButton"), Qt::LeftButton);
    QCOMPARE(download.size(), 1);
    // The form opens at once, before any settings have been handed to the page.
    QVERIFY(form->isVisible());

    QSignalSpy save(m_page.get(), &MachinePage::saveSettings);
    // Signals are public, so the test emits the form's own signal in place of filling it in and
    // saving. The page must pass it on exactly once.
    emit form->saveSettings({{QStringLiteral("tvx.server.url"), QStringLiteral("https://a")}});
    QCOMPARE(save.size(), 1);
    m_page->onSettingsUploaded();
    QVERIFY(!form->isVisible());

    // The same form object is expected again: form is still the pointer found at the start.
    QTest::mouseClick(child<QPushButton>("changeSettingsButton"), Qt::LeftButton);
    QVERIFY(form->isVisible());
    emit form->cancel();
    QVERIFY(!form->isVisible());
}

// The class with Q_OBJECT is declared in a .cpp, so moc's output has to be included below it.
QTEST_MAIN(MachinePageTest)
#include "tst_machinepage.moc"
