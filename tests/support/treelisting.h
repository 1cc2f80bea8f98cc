#pragma once

#include <QMap>
#include <QString>

// Everything below a folder, hidden entries included, as relative path →
// "folder" or "<size> <mode> <md5>", so that two listings compare whole trees
// byte for byte.
QMap<QString, QString> treeListing(const QString &folder);
