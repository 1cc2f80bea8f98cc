#pragma once

#include <QString>

// The installation folder as the whole run is to work on it: path, made
// absolute, with every link in it followed, so that an installation path
// given as a link (/opt/lumacast -> /opt/lumacast-2.3, a common layout) leads
// to the real folder, where the journal lives. A folder that does not exist
// yet keeps its missing part as given, below its deepest existing parent,
// resolved. When that parent cannot be resolved, the result is path itself,
// cleaned, and error says why.
QString realInstallationPath(const QString &path, QString &error);

// Takes up what a run that ended half way, killed or cut off by a power
// failure, left in the installation installDir, before a new update starts:
// an update whose commit record is on the disk is finished, any other is
// undone, touching only what its journal proves to be its own; the files
// that earlier runs could not remove are tried again (LeftoverList). A
// journal that this updater did not write is removed, and one that cannot be
// read, or belongs elsewhere, is moved aside; neither is replayed. Logs what
// it found and did in one plain line, and a line for each path it left as it
// is. False only when the installation folder cannot be read at all, so that
// nobody can tell whether an update is half done in it.
bool recoverInstallation(const QString &installDir);
