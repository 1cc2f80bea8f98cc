#include "common/filesystem.h"
#include "tools/devsupport/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

namespace {

std::string native(const QString &path)
{
    return path.toStdString();
}

DWORD attributes(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
}

} // namespace

// What only the Windows file-system layer does: files have no Unix modes,
// read-only files are removed all the same, and files this process makes
// are its own.
class TestFileSystemWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unixModeChangesNothing();
    void readOnlyFileIsRemoved();
    void newFileIsOwnedByThisUser();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestFileSystemWindows::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
}

void TestFileSystemWindows::unixModeChangesNothing()
{
    // A package made on Linux gives its files modes such as 0444, which must
    // not turn into the read-only attribute, nor fail the file.
    std::string reason;
    const QString file = path(QStringLiteral("tool.exe"));
    const FileSystem::Descriptor descriptor(FileSystem::openForWriting(native(file), true, reason));
    QVERIFY2(descriptor.isValid(), reason.c_str());
    const DWORD before = attributes(file);
    QVERIFY2(FileSystem::setUnixMode(descriptor.get(), 0444, reason), reason.c_str());
    QCOMPARE(attributes(file), before);
}

void TestFileSystemWindows::readOnlyFileIsRemoved()
{
    const QString file = path(QStringLiteral("read-only.dll"));
    QVERIFY(TestFiles::write(file, "x"));
    QVERIFY(SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()),
                               FILE_ATTRIBUTE_READONLY));
    std::string reason;
    QVERIFY2(FileSystem::removeFile(native(file), reason), reason.c_str());
    QVERIFY(!QFileInfo::exists(file));
}

void TestFileSystemWindows::newFileIsOwnedByThisUser()
{
    std::string reason;
    const FileSystem::Descriptor file(FileSystem::openForWriting(native(path(QStringLiteral("journal"))), true, reason));
    QVERIFY2(file.isValid(), reason.c_str());
    QVERIFY2(FileSystem::isOwnedByCurrentUser(file.get(), reason), reason.c_str());
    const FileSystem::Descriptor folder(FileSystem::openDirectory(native(m_dir->path()), reason));
    QVERIFY2(folder.isValid(), reason.c_str());
    QVERIFY2(FileSystem::isOwnedByCurrentUser(folder.get(), reason), reason.c_str());
}

QTEST_GUILESS_MAIN(TestFileSystemWindows)
#include "tst_filesystem_win.moc"
