#include "upgrade/packagelocation.h"

#include "app/sharedtexts.h"
#include "common/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

void logEmptyPath(bool fileNameEmpty)
{
    CLogger::instance()->write(LogLevel::Info,
                               QStringLiteral("Download File Path Is Empty:%1").arg(fileNameEmpty ? 1 : 0),
                               LogCategory::UpgradeReport);
}

} // namespace

QString packageFileName(const QString &downloadAddress)
{
    return downloadAddress.mid(downloadAddress.lastIndexOf(QLatin1Char('/')) + 1);
}

QString buildDownloadFilePath(const QString &fileName)
{
    if (fileName.isEmpty()) {
        logEmptyPath(true);
        return {};
    }
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::TempLocation);
    if (locations.isEmpty()) {
        logEmptyPath(false);
        return {};
    }
    const QString path = locations.first() + QStringLiteral("/Lumacast/") + fileName;
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        CLogger::instance()->write(LogLevel::Error,
                                   QStringLiteral("Download File has exist in local, remove localfile error"),
                                   LogCategory::UpgradeReport);
        return {};
    }
    return path;
}

QString extractionDirectory(const QString &packagePath)
{
    const QFileInfo package(packagePath);
    return joinPath({package.absolutePath(), package.baseName()});
}

QString fallbackExtractionDirectory(const QString &extractionDir, qint64 secondsSinceEpoch)
{
    return joinPath({extractionDir, QString::number(secondsSinceEpoch)});
}

bool hasArchiveSuffix(const QString &packagePath)
{
    const QString suffix = QFileInfo(packagePath).suffix();
    return suffix.contains(QLatin1String("zip")) || suffix.contains(QLatin1String("rar"));
}
