#include "ui/startup.h"

#include "app/clienttermination.h"
#include "app/instanceguard.h"
#include "app/sharedtexts.h"
#include "app/statusmemory.h"
#include "app/upgradeparams.h"
#include "common/fileerror.h"
#include "common/logger.h"
#include "ui/upgrademainwidget.h"
#include "upgrade/installrecovery.h"
#include "upgrade/packagelocation.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMessageBox>
#include <QSharedMemory>
#include <QThread>
#include <QTranslator>

namespace {

constexpr int StatusAttempts = 10;
constexpr unsigned long StatusRetrySeconds = 3;

void logError(const QString &text)
{
    CLogger::instance()->write(LogLevel::Error, text, LogCategory::UpgradeReport);
}

void showStartupMessage(const QString &text)
{
    QMessageBox::question(nullptr, QObject::tr("Error"), text, QMessageBox::Ok);
}

// The guard's name is the same for every copy of the updater, whatever its
// temporary folder; see InstanceGuard::keyFile().
void setInstanceGuardKey(QSharedMemory &memory)
{
    const std::string keyFile = InstanceGuard::keyFile();
    if (keyFile.empty())
        memory.setKey(QStringLiteral("update"));
    else
        memory.setNativeKey(QString::fromStdString(keyFile));
}

bool claimInstanceGuard(QSharedMemory &guard)
{
    setInstanceGuardKey(guard);
    {
        // Every update run ends with _Exit, and on Unix a System V segment
        // outlives a process that never detached, so a finished run would
        // refuse all later ones. Detaching the last attachment removes the
        // segment; one that a running updater holds stays.
        QSharedMemory leftover;
        setInstanceGuardKey(leftover);
        if (leftover.attach())
            leftover.detach();
    }
    return guard.create(1, QSharedMemory::ReadWrite);
}

// Attaches to the status segment that the client or an earlier run left, or
// creates it; the attempts absorb a client that creates it at the same time.
bool openStatusMemory(QString &error)
{
    CStatusMemory *status = CStatusMemory::instance();
    for (int attempt = 1;; ++attempt) {
        if (status->attach(SharedMemoryType::Updating))
            return true;
        if (status->create(SharedMemoryType::Updating, error, 100))
            return true;
        QThread::sleep(StatusRetrySeconds);
        if (attempt == StatusAttempts)
            return false;
    }
}

} // namespace

int runUpdater(int argc, char **argv)
{
    // The web view shares the application's OpenGL contexts; Qt wants to
    // know before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    static QSharedMemory instanceGuard;
    if (!claimInstanceGuard(instanceGuard)) {
        logError(QStringLiteral("You have start progress!"));
        return -1;
    }

    // The package goes to the temporary folder, and on Linux the status
    // memory takes its key from a file there: a folder that cannot take a
    // file is named at once, rather than after the status memory's retries.
    const QString temporary = temporaryFolder();
    std::string reason;
    if (!checkTemporaryFolder(temporary, reason)) {
        logError(fileErrorText(QStringLiteral("Temporary folder"), temporary, reason));
        showStartupMessage(QObject::tr("The temporary folder %1 cannot be used: %2")
                               .arg(temporary, QString::fromStdString(reason))
                           + QLatin1Char('\n') + contactServiceText());
        return -1;
    }

    QString statusError;
    if (!openStatusMemory(statusError)) {
        logError(statusError);
        return -1;
    }
    if (!CStatusMemory::instance()->setData(SharedMemoryType::Updating, 1, statusError)) {
        logError(statusError);
        return -1;
    }

    QCommandLineParser parser;
    addUpgradeOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        showStartupMessage(parser.errorText());
        logError(parser.errorText());
        return -1;
    }
    UpgradeParams params;
    readUpgradeParams(parser, params);

    QFile styleSheet(QStringLiteral(":/upgrade/Resources/update.qss"));
    styleSheet.open(QIODevice::ReadOnly);
    app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    // Without the translation file every text stays in English.
    QTranslator translator;
    translator.load(QCoreApplication::applicationDirPath() + QStringLiteral("/update_ch.qm"));
    app.installTranslator(&translator);

    if (!killProcessByName(clientImageName, params)) {
        logError(QStringLiteral("Lumacast process kill error."));
        showStartupMessage(contactServiceText());
        return -1;
    }

    if (!params.lumacastUpdatePath.isEmpty()) {
        // Resolved once, here: an installation path given as a link leads
        // the whole run to the real folder.
        QString pathError;
        params.lumacastUpdatePath = realInstallationPath(params.lumacastUpdatePath, pathError);
        if (!pathError.isEmpty())
            CLogger::instance()->write(LogLevel::Warn, pathError, LogCategory::UpgradeReport);
        // An update that ended half way, killed or cut off by a power
        // failure, is finished or undone first, while the client does not
        // run.
        if (!recoverInstallation(params.lumacastUpdatePath)) {
            showStartupMessage(contactServiceText());
            return -1;
        }
    }

    CUpgradeMainWidget window(nullptr, params);
    if (!window.startDownload()) {
        showStartupMessage(contactServiceText());
        logError(QStringLiteral("Request failed."));
        return -1;
    }
    window.show();
    return app.exec();
}
