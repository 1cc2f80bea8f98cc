#pragma once

#include <QString>

// The text with the password of every address in it ("scheme://user:password@")
// replaced by "***"; user names stay. The updater runs with administrator
// rights and its logs, its standard output and its boxes are read by people
// who must not learn the password of a download server or a proxy.
QString redactPasswords(const QString &text);
