// Driver of the update benchmark: times one step of the package handling.
//   updatebench md5 PACKAGE          the MD5 check's hashing
//   updatebench extract PACKAGE DIR  unpacking into DIR
//   updatebench copy SRC DST         the all-or-nothing copy into an installation
//   updatebench plain-copy SRC DST   the copy it replaced: remove each old file,
//                                    then copy the new one, nothing kept
// Each prints "seconds S".
#include "upgrade/directorytree.h"
#include "upgrade/filedigest.h"
#include "upgrade/zipextractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <functional>

namespace {

bool plainCopy(const QString &srcDir, const QString &dstDir)
{
    QDir destination(dstDir);
    if (!destination.exists() && !destination.mkpath(QStringLiteral(".")))
        return false;
    const QFileInfoList entries = QDir(srcDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = destination.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!plainCopy(entry.filePath(), target))
                return false;
            continue;
        }
        if (destination.exists(entry.fileName()) && !destination.remove(entry.fileName()))
            return false;
        if (!QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

int timed(const std::function<bool()> &step)
{
    QElapsedTimer clock;
    clock.start();
    const bool done = step();
    std::printf("seconds %.3f\n", clock.nsecsElapsed() / 1e9);
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == QLatin1String("md5") && arguments.size() == 2)
        return timed([&] { return !calculateFileMd5(arguments.at(1)).isEmpty(); });
    if (mode == QLatin1String("extract") && arguments.size() == 3)
        return timed([&] { return extractZipFile(arguments.at(1), arguments.at(2), [](int, int) {}); });
    if (mode == QLatin1String("copy") && arguments.size() == 3)
        return timed([&] { return copyDirectoryTree(arguments.at(1), arguments.at(2)); });
    if (mode == QLatin1String("plain-copy") && arguments.size() == 3)
        return timed([&] { return plainCopy(arguments.at(1), arguments.at(2)); });
    std::fprintf(stderr, "usage: updatebench md5 PACKAGE | extract PACKAGE DIR | copy SRC DST | plain-copy SRC DST\n");
    return 2;
}
