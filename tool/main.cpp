/*
 * Starts the tool: it raises the open-file limit, sets the application's identity, answers the
 * command line and builds the main window from a password store, a process factory and a host-key
 * store. The log destinations are added after the window is shown, so the result of raising the
 * limit is kept until then and logged last. Control then stays in the event loop until the program
 * ends.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QStandardPaths>

#include "KeychainPasswordStore.h"
#include "MainWindow.h"
#include "OpenFileLimit.h"
#include "SystemProcessFactory.h"
#include "ToolFont.h"
#include "ToolLog/LogStatement.h"
#include "device/HostKeyStore.h"

namespace
{

constexpr qint64 kLogMaxSizeInBytes = 512000;
constexpr int kLogBackups = 5;

}  // namespace

int main(int argc, char* argv[])
{
    const OpenFileLimit openFiles = raiseOpenFileLimit();
    // Both names must be set before the host-key path is built further down, because
    // QStandardPaths puts them into AppDataLocation. Changing either one moves the place where
    // known host keys are looked for.
    QCoreApplication::setOrganizationName(QStringLiteral("KOV"));
    QCoreApplication::setApplicationName(QStringLiteral("TVX2 - Helper Tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TVX_VERSION));

    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tvx_helper"));

    // --help and --version answer and end the program before any window.
    QCommandLineParser options;
    options.setApplicationDescription(QCoreApplication::translate(
        "main", "Looks after a fleet of TVX2 devices over SSH with PuTTY's tools."));
    options.addHelpOption();
    options.addVersionOption();
    options.process(application);

    QApplication::setFont(toolFont(QApplication::font()));
    KeychainPasswordStore passwordStore(QCoreApplication::applicationName());
    SystemProcessFactory processFactory;
    HostKeyStore hostKeys(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                          QStringLiteral("/hostkeys"));
    // Declared after the stores and the factory, the window is destroyed before them.
    MainWindow window(passwordStore, processFactory, hostKeys);
    window.show();

    using namespace ToolLogging;
    Logger& logger = Logger::instance();
    logger.setLevel(LogLevel::Debug);
    logger.addDestination(createDebugOutputDestination());
    logger.addDestination(
        createFileDestination(QStringLiteral("debug.log"), true, kLogMaxSizeInBytes, kLogBackups));
    if (openFiles.after != 0)
    {
        TOOLLOG(LogLevel::Info) << "Open-file limit:" << openFiles.after << "(was" << openFiles.before
                                << ")";
    }

    return application.exec();
}
