#pragma once

#include <QString>
#include <QStringList>

// The parts in order, each followed by one "/": {"a", "b"} gives "a/b/".
QString joinPath(const QStringList &parts);
