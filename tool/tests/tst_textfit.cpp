/*
 * Shows each form of the tool and lists every text that is larger than the label, button, table
 * header or cell it stands in. A data row carries a factory instead of a finished form, so each
 * form is built inside its own test and destroyed at the end of it. everyTextFits() shows the
 * form, lets its layout settle and has checkTexts() compare needed with actual sizes in a
 * FitReport. The font and the loaded passwords are prepared once in initTestCase(), before any
 * factory runs, since both affect what the forms show.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QHeaderView>
#include <QTableView>
#include <QTabWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include "FakeProcessFactory.h"
#include "TemporaryHostKeys.h"
#include "MainWindow.h"
#include "MemoryPasswordStore.h"
#include "PasswordsDialog.h"
#include "ToolFont.h"
#include "ToolPasswords.h"
#include "settings/TvxSettingsForm.h"

using FormFactory = std::function<std::unique_ptr<QWidget>()>;
// Lets a factory travel in a QVariant, as the "makeForm" column requires.
Q_DECLARE_METATYPE(FormFactory)

namespace
{

// The size a button's text needs: the text and the style's margins around it.
// Not the size hint, which adds the style's minimum width for any button.
QSize neededSize(const QPushButton& button)
{
    QStyleOptionButton option;
    // Takes over the state and font of the button, which a style may consult when it is asked for
    // its metrics.
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    // Some styles draw a frame around a button that can become the default one; the flag decides
    // below whether room for it is added.
    if (button.autoDefault() || button.isDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    // Measures the text as drawn: the "&" that marks a shortcut takes no room.
    QSize contents = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    // The 4 pixels are the gap QPushButton itself leaves between icon and text. The height stays
    // that of the text, which is what is judged here.
    if (!button.icon().isNull())
        contents += QSize(button.iconSize().width() + 4, 0);
    const QStyle* style = button.style();
    // The frame width is given for one side and so counts twice, while the button margin already
    // covers both sides. With a frame of 2, a margin of 6 and no indicator, a text of 40x16 needs
    // 50x26.
    const int frame = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &button);
    const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, &button);
    const int indicator =
        option.features & QStyleOptionButton::AutoDefaultButton
            ? 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator, &option, &button)
            : 0;
    return contents + QSize(frame + margin + indicator, frame + margin + indicator);
}

// Collects all cuts instead of stopping at the first, so one run names every text that has to be
// changed.
struct FitReport
{
    // Counts the texts looked at, so that a form in which none was found does not pass as one that
    // fits.
    int checked = 0;
    // One line for every text that its label, button, header or cell cuts off.
    QStringList cuts;

    void check(const QString& where, const QString& text, QSize needed, QSize has)
    {
        ++checked;
        // An exact fit is no cut: 50x26 fits into 50x26, but not into 50x25. A needed size of 0
        // switches off the check in that direction.
        if (needed.width() > has.width() || needed.height() > has.height())
            cuts.append(QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                            .arg(where, text)
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(has.width())
                            .arg(has.height()));
    }
};

// The column headers and every cell of a table, each against its section.
void checkTable(const QTableView& table, FitReport& report)
{
    // The table must have a model; it is used without a null check.
    const QAbstractItemModel* model = table.model();
    const QHeaderView* header = table.horizontalHeader();
    // A grid line takes a pixel of every cell.
    const int grid = table.showGrid() ? 1 : 0;
    for (int column = 0; column < model->columnCount(); ++column)
    {
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        // Judged by width alone: the needed height of 0 always fits.
        if (header->isVisible())
            report.check(table.objectName() + QStringLiteral(" header"), title,
                         QSize(header->sectionSizeHint(column), 0),
                         QSize(header->sectionSize(column), header->height()));
        for (int row = 0; row < model->rowCount(); ++row)
        {
            const QModelIndex cell = model->index(row, column);
            // The size hint covers the content without the grid, while column width and row height
            // include it. A hint of 80x20 therefore needs a cell of 81x21 when the grid is shown.
            report.check(QStringLiteral("%1 cell %2,%3").arg(table.objectName()).arg(row).arg(column),
                         cell.data().toString(), table.sizeHintForIndex(cell) + QSize(grid, grid),
                         QSize(table.columnWidth(column), table.rowHeight(row)));
        }
    }
}

// Hidden widgets are left out: they have no laid-out geometry to judge.
FitReport checkTexts(QWidget& form)
{
    FitReport report;
    const auto check = [&report](const QWidget& widget, const QString& text, QSize needed)
    { report.check(widget.objectName(), text, needed, widget.size()); };
    for (const QLabel* label : form.findChildren<QLabel*>())
    {
        // isVisibleTo() asks whether the label would show once the form does. Labels on a tab page
        // that is not the current one are skipped by this.
        if (label->text().isEmpty() || !label->isVisibleTo(&form))
            continue;
        // A wrapping label needs its height at its width; one line needs its width.
        const QSize needed = label->wordWrap()
                                 ? QSize(label->width(), label->heightForWidth(label->width()))
                                 : label->sizeHint();
        // For a wrapping label the needed width is its own width, so the height alone can fail.
        check(*label, label->text(), needed);
    }
    for (const QAbstractButton* button : form.findChildren<QAbstractButton*>())
    {
        if (button->text().isEmpty() || !button->isVisibleTo(&form))
            continue;
        // Push buttons are measured by neededSize(), for the reason given there. Other buttons,
        // such as check boxes, are held to their own size hint.
        const auto* pushButton = qobject_cast<const QPushButton*>(button);
        check(*button, button->text(), pushButton ? neededSize(*pushButton) : button->sizeHint());
    }
    for (const QTableView* table : form.findChildren<QTableView*>())
    {
        if (table->isVisibleTo(&form))
            checkTable(*table, report);
    }
    return report;
}

// The spy must be in place before load(). A store that is unavailable counts as loaded too, which
// initTestCase() relies on.
bool loadFrom(ToolPasswords& passwords)
{
    QSignalSpy changed(&passwords, &ToolPasswords::changed);
    passwords.load();
    return changed.wait(5000) && passwords.isLoaded();
}

}  // namespace

// Runs once for each screen resolution the tool meets on Linux desktops (96
// and 100 dpi, given by QT_FONT_DPI), with the fonts the build machine has.
class TextFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void everyTextFits_data();
    void everyTextFits();

private:
    void addForm(const char* name, const FormFactory& makeForm);
    // In the window, as the technician sees it: a tab with the window's font.
    std::unique_ptr<QWidget> windowWithDeviceTab();

    FakeProcessFactory m_processes;
    TemporaryHostKeys m_hostKeys;
    // Each store is declared before the ToolPasswords built on it: members are initialized in this
    // order and destroyed in reverse, so the store outlives its user.
    MemoryPasswordStore m_store;
    ToolPasswords m_passwords{m_store};
    MemoryPasswordStore m_missingStore{PasswordStore::Status::Unavailable};
    ToolPasswords m_missingPasswords{m_missingStore};
    // Works at first, so that loading succeeds. The row "passwords after a failed save" makes it
    // fail later; no other row uses it, so it can stay that way.
    MemoryPasswordStore m_failingStore;
    ToolPasswords m_failingPasswords{m_failingStore};
};

void TextFitTest::initTestCase()
{
    qInfo("font resolution: %d dpi", qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    // As at start-up.
    QApplication::setFont(toolFont(QApplication::font()));
#ifndef Q_OS_WIN
    // Without the tool's font installed every check below measures another one.
    const QFont font = toolFont(QApplication::font());
    // QFont returns the family asked for, QFontInfo the one really found; they differ when a
    // substitute is used.
    QVERIFY2(QFontInfo(font).family() == font.family(),
             qPrintable(QStringLiteral("font \"%1\" is not installed").arg(font.family())));
#endif
    // Loaded here because the dialogs are built from these objects and measured without waiting
    // for a store.
    QVERIFY(loadFrom(m_passwords));
    QVERIFY(loadFrom(m_missingPasswords));
    QVERIFY(loadFrom(m_failingPasswords));
}

// Stores the factory without calling it. The factories may hold "this", as the test object
// outlives its data rows.
void TextFitTest::addForm(const char* name, const FormFactory& makeForm)
{
    QTest::newRow(name) << makeForm;
}

std::unique_ptr<QWidget> TextFitTest::windowWithDeviceTab()
{
    auto window = std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store);
    window->findChild<QPlainTextEdit*>(QStringLiteral("addressEdit"))
        ->setPlainText(QStringLiteral("127.0.0.2"));
    // The click adds the device tab, so it has to come before the switch to index 1. Without the
    // switch the page would stay hidden and none of its texts would be checked.
    window->findChild<QPushButton*>(QStringLiteral("connectButton"))->click();
    window->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
    return window;
}

void TextFitTest::everyTextFits_data()
{
    QTest::addColumn<FormFactory>("makeForm");

    addForm("main window", [this] { return std::make_unique<MainWindow>(m_store, m_processes, m_hostKeys.store); });
    addForm("device page", [this] { return windowWithDeviceTab(); });
    addForm("ended device page",
            [this]
            {
                // Offering Reconnect.
                auto window = windowWithDeviceTab();
                // The list of started processes grows from row to row, as all rows share the
                // factory. The last entry is the one the window above has just started; the first
                // could belong to a window already gone.
                m_processes.starts.last().process->finish(0);
                return window;
            });
    addForm("settings editor",
            []
            {
                // The members a device offers, as the simulated devices have them.
                auto editor = std::make_unique<TvxSettingsForm>();
                // The settings are added before the form is shown, so its first layout already
                // includes them.
                editor->addSetting(QStringLiteral("tvx.server.address"),
                                   QStringLiteral("https://tvx.example.invalid:8443"));
                editor->addSetting(QStringLiteral("tvx.serverBackup"),
                                   QStringLiteral("https://backup.example.invalid"));
                editor->addSetting(QStringLiteral("tvx.server.reconnectIntervalSeconds"),
                                   QStringLiteral("30"));
                return editor;
            });
    addForm("passwords", [this] { return std::make_unique<PasswordsDialog>(m_passwords); });
    addForm("passwords without a store",
            [this] { return std::make_unique<PasswordsDialog>(m_missingPasswords); });
    addForm("passwords after a failed save",
            [this]
            {
                // The order matters: the dialog opens while the store works, since without a store
                // its save button is disabled and a click on it would do nothing. Then the store
                // is made to fail, and the save brings up the message to be measured.
                auto dialog = std::make_unique<PasswordsDialog>(m_failingPasswords);
                dialog->show();
                m_failingStore.failure = PasswordStore::Status::Failed;
                QSignalSpy saved(&m_failingPasswords, &ToolPasswords::saved);
                dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
                // The message appears with the answer, so the dialog is handed over only after it.
                // QVERIFY cannot be used in a function that returns a value.
                if (!saved.wait(5000))
                    qFatal("the failing store never answered");
                return dialog;
            });
}

void TextFitTest::everyTextFits()
{
    QFETCH(FormFactory, makeForm);

    const std::unique_ptr<QWidget> form = makeForm();
    form->show();
    // Sizes are final only after the window is on the screen; before that the widgets may still
    // have their initial geometry.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Handles layout requests still in the queue, which could change sizes after the measuring.
    QCoreApplication::processEvents();

    const FitReport report = checkTexts(*form);
    // Without this, a form whose texts were all hidden or empty would pass.
    QVERIFY(report.checked > 0);
    QVERIFY2(report.cuts.isEmpty(), qPrintable(report.cuts.join(QStringLiteral("; "))));
    qInfo("%d texts fit", report.checked);
}

QTEST_MAIN(TextFitTest)
#include "tst_textfit.moc"
