/*
 * Checks the Windows behaviour of the FileSystem layer on real entries in a fresh temporary
 * folder, reading results back with Win32 calls such as GetFileAttributesW rather than through
 * FileSystem itself. makeJunction builds a junction directly by writing a mount-point reparse
 * buffer with FSCTL_SET_REPARSE_POINT. UndeletableFile keeps a file open until it is released, and
 * TestPlatform widens access lists and supplies the error texts this platform gives, so reasons
 * are compared with what the system really says. As in the Linux tests, init gives every slot an
 * empty folder, and the junction check skips itself when no junction can be made.
 */
#include "common/filesystem.h"
#include "tests/support/testplatform.h"
#include "tests/support/undeletablefile.h"
#include "tools/devsupport/testfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Converts a Qt path to the std::string form that the FileSystem functions take; forward slashes
// are left as they are.
std::string native(const QString &path)
{
    return path.toStdString();
}

// Reads attributes through the wide-character API after turning slashes into backslashes; the
// QString's UTF-16 data serves as wchar_t text, since both are 16 bits on Windows.
DWORD attributes(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
}

// Makes link, an empty folder, a junction to target, as mklink /J does.
bool makeJunction(const QString &target, const QString &link, QString &reason)
{
    // mkpath also succeeds when the folder exists; the junction needs an existing empty folder to
    // turn into its reparse point.
    if (!QDir().mkpath(link)) {
        reason = QStringLiteral("cannot make ") + link;
        return false;
    }
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder, and FILE_FLAG_OPEN_REPARSE_POINT
    // opens that folder itself; write access is what FSCTL_SET_REPARSE_POINT needs.
    const HANDLE folder = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()),
                                      GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        reason = qt_error_string(int(GetLastError()));
        return false;
    }
    // A mount point reparse buffer: the tag, the lengths, and the target as
    // the object manager names it, then as it is shown.
    const std::wstring substitute = L"\\??\\" + QDir::toNativeSeparators(target).toStdWString();
    const std::wstring shown = QDir::toNativeSeparators(target).toStdWString();
    // Byte lengths without the terminating null, stored in the buffer's 16-bit fields.
    const WORD substituteBytes = WORD(substitute.size() * sizeof(wchar_t));
    const WORD shownBytes = WORD(shown.size() * sizeof(wchar_t));
    // Eight header bytes (tag, data length, reserved), eight bytes of name offsets and lengths,
    // then both names, each followed by a two-byte null. For a 10-character target the substitute
    // has 14 characters or 28 bytes and the shown name 20 bytes, so the buffer is 8+8+28+2+20+2 =
    // 68 bytes. The vector starts zeroed, which supplies the reserved field at offset 6 and both
    // terminators.
    std::vector<BYTE> buffer(8 + 8 + substituteBytes + 2 + shownBytes + 2);
    // Writes a 16-bit value at a byte offset of the buffer, in the machine's byte order.
    const auto put16 = [&](std::size_t at, WORD value) { std::memcpy(&buffer[at], &value, sizeof(value)); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, sizeof(tag));
    // The data length counts everything after the eight-byte header: 60 in the 68-byte example.
    put16(4, WORD(buffer.size() - 8));
    // The substitute name starts at offset 0 of the name area, which begins at byte 16.
    put16(8, 0);
    put16(10, substituteBytes);
    // The shown name follows the substitute and its null: offset 30 in the example.
    put16(12, WORD(substituteBytes + 2));
    put16(14, shownBytes);
    std::memcpy(&buffer[16], substitute.data(), substituteBytes);
    // 16 + 28 + 2 = 46 in the example; the two zero bytes before it end the substitute name.
    std::memcpy(&buffer[16 + substituteBytes + 2], shown.data(), shownBytes);
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                      &returned, nullptr);
    // Taken before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(folder);
    if (made)
        return true;
    reason = qt_error_string(int(error));
    // Under Wine the refusal comes as ERROR_NOT_SUPPORTED, and a note is added to the skip text
    // for that case.
    if (error == ERROR_NOT_SUPPORTED && TestPlatform::isWine())
        reason += QStringLiteral(" (Wine 8 makes no junctions)");
    return false;
}

} // namespace

// What only the Windows file-system layer does: files have no Unix modes,
// read-only files are removed all the same, who may write a file is what
// its access list says, a file held open for a moment is waited for,
// junctions are links, and paths may be longer than MAX_PATH.
class TestFileSystemWindows : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unixModeChangesNothing();
    void readOnlyFileIsRemoved();
    void newFileIsOwnedByThisUser();
    void accessListDecidesWhoMayWrite();
    void hiddenEntries();
    void fileHeldForAMomentIsWaitedFor();
    void fileHeldForGoodFailsWithTheReason();
    void junctionIsALink();
    void pathsLongerThanMaxPath();

private:
    // Joins name onto the folder made by init for the current slot.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Replaced by each init call, so every slot works in a folder of its own.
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
    // The attributes of the freshly made file are the baseline.
    const DWORD before = attributes(file);
    QVERIFY2(FileSystem::setUnixMode(descriptor.get(), 0444, reason), reason.c_str());
    // Equal attributes mean 0444 set neither FILE_ATTRIBUTE_READONLY nor any other bit, and the
    // call still reported success.
    QCOMPARE(attributes(file), before);
}

void TestFileSystemWindows::readOnlyFileIsRemoved()
{
    const QString file = path(QStringLiteral("read-only.dll"));
    QVERIFY(TestFiles::write(file, "x"));
    // Sets read-only as the only attribute, which makes a plain DeleteFileW fail with access
    // denied.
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
    // A file this process created must count as its own.
    QVERIFY2(FileSystem::isOwnedByCurrentUser(file.get(), reason), reason.c_str());
    const FileSystem::Descriptor folder(FileSystem::openDirectory(native(m_dir->path()), reason));
    QVERIFY2(folder.isValid(), reason.c_str());
    // The folder QTemporaryDir made must pass the same check.
    QVERIFY2(FileSystem::isOwnedByCurrentUser(folder.get(), reason), reason.c_str());
}

void TestFileSystemWindows::accessListDecidesWhoMayWrite()
{
    std::string reason;
    const QString file = path(QStringLiteral("journal"));
    const FileSystem::Descriptor descriptor(FileSystem::openForWriting(native(file), true, reason));
    QVERIFY2(descriptor.isValid(), reason.c_str());
    QString refused;
    // Widens the access list after the file was opened; the same descriptor is then checked, so
    // the check reads the current list, not one taken at open time.
    QVERIFY2(TestPlatform::letOthersWrite(file, refused), qPrintable(refused));
    QVERIFY(!FileSystem::isOwnedByCurrentUser(descriptor.get(), reason));
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("writable by other users"));
    // A list of its own, inheriting nothing from the folder, takes it back.
    QVERIFY2(FileSystem::restrictToOwner(descriptor.get(), reason), reason.c_str());
    // Once restrictToOwner has replaced the list, the same descriptor passes again.
    QVERIFY2(FileSystem::isOwnedByCurrentUser(descriptor.get(), reason), reason.c_str());
}

void TestFileSystemWindows::hiddenEntries()
{
    // Not a name with a leading dot, which Wine shows hidden whatever its
    // attributes say.
    const QString file = path(QStringLiteral("library.dll"));
    QVERIFY(TestFiles::write(file, "staged"));
    std::string reason;
    QVERIFY2(FileSystem::setHidden(native(file), true, reason), reason.c_str());
    // Reads the attribute directly, so the check does not rest on FileSystem's own view.
    QVERIFY((attributes(file) & FILE_ATTRIBUTE_HIDDEN) != 0);
    QVERIFY2(FileSystem::setHidden(native(file), false, reason), reason.c_str());
    QCOMPARE(attributes(file) & FILE_ATTRIBUTE_HIDDEN, DWORD(0));
    // A missing path fails, and the reason must match the platform's own text for a missing file.
    QVERIFY(!FileSystem::setHidden(native(path(QStringLiteral("missing"))), true, reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::missingFileText());
}

void TestFileSystemWindows::fileHeldForAMomentIsWaitedFor()
{
    // An indexer or a virus scanner opens files for a moment.
    const QString file = path(QStringLiteral("a.dll"));
    QVERIFY(TestFiles::write(file, "x"));
    // Holds the file open so that renaming it fails until release; isHeld tells whether holding
    // worked.
    UndeletableFile held(file);
    QVERIFY2(held.isHeld(), qPrintable(held.problem()));
    // Half a second later the other thread lets the file go, while the main thread is already
    // inside renameEntry; the rename succeeds only if renameEntry keeps trying for at least that
    // long.
    const std::unique_ptr<QThread> letGo(QThread::create([&] {
        QThread::msleep(500);
        held.release();
    }));
    letGo->start();
    std::string reason;
    const bool renamed = FileSystem::renameEntry(native(file), native(path(QStringLiteral("b.dll"))), reason);
    // Joined before the result is checked, so the thread never outlives held, which it captures by
    // reference.
    letGo->wait();
    QVERIFY2(renamed, reason.c_str());
    QVERIFY(QFileInfo::exists(path(QStringLiteral("b.dll"))));
}

void TestFileSystemWindows::fileHeldForGoodFailsWithTheReason()
{
    const QString file = path(QStringLiteral("a.dll"));
    QVERIFY(TestFiles::write(file, "x"));
    UndeletableFile held(file);
    QVERIFY2(held.isHeld(), qPrintable(held.problem()));
    std::string reason;
    // Held for the whole test, so removeFile must give up and report the platform's text for a
    // file in use.
    QVERIFY(!FileSystem::removeFile(native(file), reason));
    QCOMPARE(QString::fromStdString(reason), TestPlatform::undeletableFileText());
}

void TestFileSystemWindows::junctionIsALink()
{
    const QString target = path(QStringLiteral("target"));
    QVERIFY(TestFiles::write(target + QStringLiteral("/inside.txt"), "kept"));
    const QString junction = path(QStringLiteral("junction"));
    QString refused;
    if (!makeJunction(target, junction, refused))
        QSKIP(qPrintable(QStringLiteral("no junction can be made here: ") + refused));
    // A junction counts as a link, not as a folder.
    QCOMPARE(FileSystem::entryType(native(junction)), FileSystem::EntryType::Link);
    std::string reason;
    // Neither opening as a folder nor opening for writing may go through the junction to the
    // target.
    QCOMPARE(FileSystem::openDirectory(native(junction), reason), -1);
    QCOMPARE(FileSystem::openForWriting(native(junction), false, reason), -1);
    // Removing the junction leaves the target alone; the check below shows its content survives.
    QVERIFY2(FileSystem::removeDirectory(native(junction), reason), reason.c_str());
    QCOMPARE(TestFiles::read(target + QStringLiteral("/inside.txt")), QByteArray("kept"));
}

void TestFileSystemWindows::pathsLongerThanMaxPath()
{
    // Nine folders of 40 characters: past MAX_PATH (260) from the sixth on.
    QString folder = m_dir->path();
    std::string reason;
    for (int level = 0; level < 9; ++level) {
        // Each name is 39 copies of one letter plus the level digit, 40 characters; with its slash
        // each level adds 41.
        folder += QLatin1Char('/') + QString(39, QLatin1Char('a' + level)) + QString::number(level);
        QVERIFY2(FileSystem::makeDirectory(native(folder), reason), reason.c_str());
    }
    // Proves the path really exceeds MAX_PATH, whatever the length of the temporary folder.
    QVERIFY(folder.size() > MAX_PATH);
    const QString file = folder + QStringLiteral("/.update-stage-1-1");
    {
        // The inner scope closes the descriptor before the file is renamed and removed.
        const FileSystem::Descriptor descriptor(FileSystem::openForWriting(native(file), true, reason));
        QVERIFY2(descriptor.isValid(), reason.c_str());
        QVERIFY2(FileSystem::writeAll(descriptor.get(), "deep", 4, reason), reason.c_str());
    }
    QCOMPARE(FileSystem::entryType(native(file)), FileSystem::EntryType::File);
    const QString renamed = folder + QStringLiteral("/library.dll");
    QVERIFY2(FileSystem::renameEntry(native(file), native(renamed), reason), reason.c_str());
    FileSystem::Identity identity;
    QVERIFY2(FileSystem::identityAt(native(renamed), identity, reason), reason.c_str());
    // The identity must report the four bytes written.
    QCOMPARE(identity.size, std::uint64_t(4));
    QVERIFY2(FileSystem::setHidden(native(renamed), true, reason), reason.c_str());
    QVERIFY2(FileSystem::removeFile(native(renamed), reason), reason.c_str());
    // Only the deepest folder is removed here; the other eight are left for QTemporaryDir to
    // remove.
    QVERIFY2(FileSystem::removeDirectory(native(folder), reason), reason.c_str());
}

QTEST_GUILESS_MAIN(TestFileSystemWindows)
#include "tst_filesystem_win.moc"
