#pragma once

#include <QString>

#include <string>

// The log text of a failed file-system operation, with the path and the
// system's own words for the cause: "<step> error:<path> (<reason>)".
QString fileErrorText(const QString &step, const QString &path, const std::string &reason);
QString fileErrorText(const QString &step, const QString &path, const QString &reason);
