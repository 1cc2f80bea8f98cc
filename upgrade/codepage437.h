#pragma once

#include <QByteArray>
#include <QString>

// Decodes a zip entry name stored without the UTF-8 flag, which the zip
// format defines as code page 437 (the original IBM PC character set).
// Built in, as Qt has no such codec without ICU, which the Windows build
// lacks. Bytes below 0x80 are ASCII.
QString fromCodePage437(const QByteArray &bytes);
