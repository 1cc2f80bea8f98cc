#pragma once

#include <QSettings>

// Process-wide key-value store in "system.ini" in the per-application data
// directory; values can be kept zlib-compressed.
class CSettings : public QSettings
{
    Q_OBJECT

public:
    CSettings(const QString &fileName, QSettings::Format format, QObject *parent);

    // Creates the store on first use. The first call must come from one
    // thread before any other thread uses the store.
    static CSettings *instance();

    // Stores the value and writes the file at once.
    void writeValue(const QString &key, const QVariant &value, bool compressed);
    // A compressed read returns the decompressed bytes as a byte array.
    QVariant readValue(const QString &key, const QVariant &defaultValue, bool compressed);
};
