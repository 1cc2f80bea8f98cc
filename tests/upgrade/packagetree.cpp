/*
 * Turns a folder on disk into a package and drives an InstallTransaction with it, the way the
 * unpacking would. The constructor walks the folder once and keeps sorted relative folder and file
 * paths. plan hands both lists to the transaction. stage sends each file's bytes, CRC-32 and
 * permission bits through the transaction, and skips any file the transaction reports unchanged.
 * install runs plan, stage, swap and commit in that order, stops at the first step that fails,
 * rolls back on failure, and returns the transaction's messages as separate lines.
 */
#include "tests/upgrade/packagetree.h"

#include "common/filesystem.h"
#include "tools/devsupport/testfiles.h"
#include "tools/devsupport/zipbuilder.h"

#include <QDir>
#include <QDirIterator>

#include <sys/stat.h>

namespace {

// The permission bits of the file at path, as a package made from it would
// record them.
std::uint32_t unixModeOf(const QString &path)
{
    // Zeroed first, so if ::stat fails the mode comes out as 0.
    struct stat status = {};
    ::stat(QFile::encodeName(path).constData(), &status);
    // Keeps only the read, write and execute bits for owner, group and others; a regular file with
    // st_mode 0100755 yields 0755.
    return status.st_mode & 0777;
}

} // namespace

PackageTree::PackageTree(const QString &root) : m_root(QDir(root).absolutePath())
{
    const QDir dir(m_root);
    // Hidden takes in dot-names such as ".hidden", and Subdirectories walks the whole tree.
    QDirIterator entries(m_root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        (entries.fileInfo().isDir() ? m_folders : m_files).append(dir.relativeFilePath(entries.filePath()));
    }
    // Sorting puts a folder before anything inside it, because "added" sorts below "added/deeper".
    m_folders.sort();
    m_files.sort();
}

bool PackageTree::plan(InstallTransaction &transaction) const
{
    return transaction.plan(m_folders, m_files);
}

bool PackageTree::stage(InstallTransaction &transaction) const
{
    if (!transaction.prepareStaging())
        return false;
    for (const QString &file : m_files) {
        const QByteArray content = TestFiles::read(m_root + QLatin1Char('/') + file);
        const std::uint32_t mode = unixModeOf(m_root + QLatin1Char('/') + file);
        bool unchanged = false;
        // unchanged is set only when the call succeeds; a file reported unchanged gets no staged
        // copy.
        if (!transaction.compareInstalled(file, quint64(content.size()), ZipBuilder::crc32(content), mode, unchanged))
            return false;
        if (unchanged)
            continue;
        const FileSystem::Descriptor copy(transaction.openCopy(file));
        if (!copy.isValid() || !transaction.writeCopy(file, copy.get(), content.constData(), content.size())
            || !transaction.finishCopy(file, copy.get(), mode))
            return false;
    }
    return transaction.finishStaging();
}

bool PackageTree::install(const QString &installDir, QStringList *lines) const
{
    InstallTransaction transaction(installDir);
    QStringList said;
    // The && chain stops at the first failed step, so a failed plan is never staged and nothing is
    // committed after a failed swap.
    const bool installed = plan(transaction) && stage(transaction) && transaction.swap() && transaction.commit();
    said << (installed ? transaction.warningString() : transaction.errorString());
    // A failed roll-back adds its own error after the one from the step that failed.
    if (!installed && !transaction.rollBack())
        said << transaction.errorString();
    said.removeAll(QString());
    if (lines)
        *lines = said.join(QLatin1Char('\n')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return installed;
}

QStringList scratchFiles(const QString &folder, const char *kind)
{
    // Dot-names count as hidden on Unix, so QDir::Hidden is needed; the results are sorted by
    // name.
    return QDir(folder).entryList({QStringLiteral(".update-%1-*").arg(QLatin1String(kind))}, QDir::Files | QDir::Hidden,
                                  QDir::Name);
}
