/*
 * Drives TvxSettingsForm as a user would and checks what it shows and what it signals. Rows go in
 * through addSetting, the tests find the table and the buttons by object name, and clicks are
 * simulated. Signal spies then record whether saveSettings or cancel was emitted and with which
 * map. Each test builds its own form, so no state passes between them.
 */
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include "ToolFont.h"
#include "settings/TvxSettingsForm.h"

using SettingsMap = QMap<QString, QString>;

class TvxSettingsFormTest : public QObject
{
    Q_OBJECT

private slots:
    void showsTitleTableAndNoFrameButtons();
    void keysAreReadOnlyValuesEditable();
    void saveHandsBackTheTable_data();
    void saveHandsBackTheTable();
    void cancelAndClear();

private:
    // Looks the table up by its object name, which is therefore part of what these tests rely on;
    // the result is null if the name does not match.
    static QTableWidget* table(TvxSettingsForm& form)
    {
        return form.findChild<QTableWidget*>(QStringLiteral("settingsTable"));
    }
    // The name must be that of an existing button, since the result of the lookup goes straight to
    // mouseClick.
    static void click(TvxSettingsForm& form, const char* button)
    {
        QTest::mouseClick(form.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
};

void TvxSettingsFormTest::showsTitleTableAndNoFrameButtons()
{
    TvxSettingsForm form;
    QCOMPARE(form.objectName(), QStringLiteral("TvxSettingsForm"));
    QCOMPARE(form.windowTitle(), QStringLiteral("TVX2 - Settings"));
    QVERIFY(form.isWindow());
    QCOMPARE(form.size(), QSize(673, 466));
    // Designed as Lato at 10 points; shown in the font of the tool's other forms.
    const QFont designed(QStringLiteral("Lato"), 10);
    // The expected font comes from toolFont itself, so the test follows a change of the mapping
    // and needs no installed Lato.
    QCOMPARE(form.font().family(), toolFont(designed).family());
    QCOMPARE(form.font().pointSizeF(), toolFont(designed).pointSizeF());

    const Qt::WindowFlags flags = form.windowFlags();
    // The title bar stays; only its buttons go.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // The mask joins three flags, so the check fails as soon as one of the buttons is present.
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                       Qt::WindowCloseButtonHint)));

    QTableWidget* settingsTable = table(form);
    QVERIFY(settingsTable);
    QCOMPARE(settingsTable->columnCount(), 2);
    QCOMPARE(settingsTable->horizontalHeaderItem(0)->text(), QStringLiteral("Key"));
    QCOMPARE(settingsTable->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
    QVERIFY(settingsTable->horizontalHeader()->stretchLastSection());
    QCOMPARE(settingsTable->rowCount(), 0);
}

void TvxSettingsFormTest::keysAreReadOnlyValuesEditable()
{
    TvxSettingsForm form;
    form.show();
    // Waits until the window is really on screen, so that the editor opens in a visible table.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.addSetting(QStringLiteral("tvx.server.address"), QStringLiteral("10.0.0.1"));
    QTableWidget* settingsTable = table(form);

    QVERIFY(!(settingsTable->item(0, 0)->flags() & Qt::ItemIsEditable));
    QVERIFY(settingsTable->item(0, 1)->flags() & Qt::ItemIsEditable);

    // An editor opens on the value cell only; what is typed there lands in the table.
    settingsTable->editItem(settingsTable->item(0, 0));
    // The default delegate edits text in a QLineEdit below the table, so finding none means that
    // no editor was opened.
    QVERIFY(!settingsTable->findChild<QLineEdit*>());
    settingsTable->editItem(settingsTable->item(0, 1));
    auto* editor = settingsTable->findChild<QLineEdit*>();
    QVERIFY(editor);
    // A new editor has its whole text selected. End drops the selection; without it the X would
    // replace the address instead of being appended.
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClicks(editor, QStringLiteral("X"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCOMPARE(settingsTable->item(0, 0)->text(), QStringLiteral("tvx.server.address"));
    // The delegate commits from the event loop.
    QTRY_COMPARE(settingsTable->item(0, 1)->text(), QStringLiteral("10.0.0.1X"));
}

void TvxSettingsFormTest::saveHandsBackTheTable_data()
{
    // Keys and values alternate in one flat list: two rows of the table take four strings.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<SettingsMap>("expected");

    QTest::newRow("no rows") << QStringList{} << SettingsMap{};
    // The rows go in as b, a, but the map sorts by key, so the order in the table does not matter
    // to the result.
    QTest::newRow("two rows") << QStringList{"tvx.server.b", "2", "tvx.server.a", "1"}
                              << SettingsMap{{"tvx.server.a", "1"}, {"tvx.server.b", "2"}};
    // Three rows give two entries: "lower" replaces "upper", while the empty value of the other
    // key is kept and not dropped.
    QTest::newRow("duplicate key: the lower row wins")
        << QStringList{"tvx.server.a", "upper", "tvx.server.b", "", "tvx.server.a", "lower"}
        << SettingsMap{{"tvx.server.a", "lower"}, {"tvx.server.b", ""}};
}

void TvxSettingsFormTest::saveHandsBackTheTable()
{
    QFETCH(QStringList, rows);
    QFETCH(SettingsMap, expected);

    TvxSettingsForm form;
    // Steps over pairs, with i at 0, 2 and 4 for six strings; the bound skips an empty list and
    // would ignore a key without a value.
    for (int i = 0; i + 1 < rows.size(); i += 2)
        form.addSetting(rows.at(i), rows.at(i + 1));
    QSignalSpy saved(&form, &TvxSettingsForm::saveSettings);
    QSignalSpy cancelled(&form, &TvxSettingsForm::cancel);

    click(form, "saveButton");
    QCOMPARE(saved.count(), 1);
    // The first index picks the emission, the second its argument.
    QCOMPARE(saved.at(0).at(0).value<SettingsMap>(), expected);
    QCOMPARE(cancelled.count(), 0);
}

void TvxSettingsFormTest::cancelAndClear()
{
    TvxSettingsForm form;
    form.addSetting(QStringLiteral("tvx.server.a"), QStringLiteral("1"));
    QSignalSpy saved(&form, &TvxSettingsForm::saveSettings);
    QSignalSpy cancelled(&form, &TvxSettingsForm::cancel);

    click(form, "cancelButton");
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(saved.count(), 0);
    // Cancelling only signals; the rows stay until clearSettings is called.
    QCOMPARE(table(form)->rowCount(), 1);

    form.clearSettings();
    QCOMPARE(table(form)->rowCount(), 0);
    form.addSetting(QStringLiteral("tvx.server.b"), QStringLiteral("2"));
    click(form, "saveButton");
    // Only the row added after clearing may appear; a leftover of the first one would make the map
    // larger.
    QCOMPARE(saved.at(0).at(0).value<SettingsMap>(), (SettingsMap{{"tvx.server.b", "2"}}));
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TvxSettingsFormTest)
#include "tst_tvxsettingsform.moc"
