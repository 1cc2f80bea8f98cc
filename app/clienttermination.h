#pragma once

#include <QString>

#include <functional>

struct UpgradeParams;

// The image name of the client's executable: the processes that are ended
// before an update, and the program that is started again after it.
inline const QString clientImageName = QStringLiteral("Lumacast.exe");

// The client's executable in programFolder (--LumacastProgressPath), which
// is meant to end with a separator. One is added when it does not, so that
// the path names the client, not a program beside its folder.
QString clientProgramPath(const QString &programFolder);

// ID of the first running process whose image name equals imageName exactly,
// or 0 when there is none or the name is empty.
quint32 findProcessByName(const QString &imageName);

// Forcibly ends every process with that image name, together with its child
// processes, in at most params.lumacastKillTryNum attempts, waiting
// params.lumacastKillTryInterval seconds after each one. True when no such
// process runs at the end. Blocks the calling thread while it waits. The
// calling process, what it started, and the processes it descends from below
// the one that is ended, are never ended: a client that started the updater
// is ended, the updater goes on.
bool killProcessByName(const QString &imageName, const UpgradeParams &params);
// The same with the wait after each attempt left to wait(seconds).
bool killProcessByName(const QString &imageName, const UpgradeParams &params, const std::function<void(int)> &wait);
