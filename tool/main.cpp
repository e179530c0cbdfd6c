#include <QApplication>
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
    QCoreApplication::setOrganizationName(QStringLiteral("KOV"));
    QCoreApplication::setApplicationName(QStringLiteral("TVX2 - Helper Tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1.0"));

    QApplication application(argc, argv);
    QApplication::setFont(toolFont(QApplication::font()));
    KeychainPasswordStore passwordStore(QCoreApplication::applicationName());
    SystemProcessFactory processFactory;
    HostKeyStore hostKeys(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                          QStringLiteral("/hostkeys"));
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
