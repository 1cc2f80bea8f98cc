/*
 * Gives the process one QSettings on system.ini, made on first use, and wraps reads and writes so
 * that a value can be kept zlib-compressed.
 */
#include "common/settings.h"

#include "common/logger.h"

#include <QDir>

namespace {
constexpr int CompressionLevel = 9;
CSettings *settings = nullptr;
} // namespace

CSettings::CSettings(const QString &fileName, QSettings::Format format, QObject *parent)
    : QSettings(fileName, format, parent)
{
}

CSettings *CSettings::instance()
{
    if (settings)
        return settings;
    const QString dir = appDataDir();
    // A failure shows later in QSettings' status, which nobody needs to read.
    QDir().mkdir(dir);
    settings = new CSettings(dir + QStringLiteral("/system.ini"), QSettings::IniFormat, nullptr);
    return settings;
}

void CSettings::writeValue(const QString &key, const QVariant &value, bool compressed)
{
    if (compressed)
        setValue(key, QVariant(qCompress(value.toByteArray(), CompressionLevel)));
    else
        setValue(key, value);
    sync();
}

QVariant CSettings::readValue(const QString &key, const QVariant &defaultValue, bool compressed)
{
    const QVariant stored = value(key, defaultValue);
    if (!compressed)
        return stored;
    // A missing key's default is decompressed too.
    return QVariant(qUncompress(stored.toByteArray()));
}
