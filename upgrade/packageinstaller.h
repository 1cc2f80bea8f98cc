#pragma once

#include "upgrade/installtransaction.h"
#include "upgrade/zipextractor.h"

#include <QString>

#include <functional>

struct UpgradeParams;

// What an installation reports while it runs.
struct InstallCallbacks
{
    // After each entry of the package, with its number from 1 and the count.
    ExtractionProgress unpacked = [](int, int) {};
    // After each file moved into its place in the installation.
    InstallProgress installed = [](int, int) {};
    // At the end of each phase: "unpack", "terminate", "install".
    std::function<void(const QString &phase)> phaseEnded = [](const QString &) {};
    // When the package is refused for a cause the user can mend, such as a
    // full disk, with the text for the user; the log has the cause already.
    std::function<void(const QString &text)> refused = [](const QString &) {};
};

// Unpacks the package into its extraction folder beside it, ends the client
// ("Lumacast.exe") once more and installs the new files over installDir.
// Each entry is inflated once: its file in the extraction folder and its
// staged copy beside its destination are written together. An entry whose
// destination holds its bytes already (same size and CRC-32) is not unpacked
// at all, and that file is left alone. The installation changes only after
// the client has ended, as one change that survives a crash
// (InstallTransaction). Nothing is written unless the file systems of the
// extraction folder and of the installation have room for the unpacked files
// and the journal. Every step that fails is logged with its cause, and the
// installation is then left as it was; only an update whose commit record
// could not be flushed is left for the next start to finish or undo. A run
// that worked logs how many files were unchanged, added and replaced. Unless
// packageIdentity is empty, the package must be that very file
// (FileSystem::fileIdentity): the bytes unpacked are the bytes whose digest
// was checked.
bool installPackage(const QString &packagePath, const QByteArray &packageIdentity, const QString &installDir,
                    const UpgradeParams &params, const InstallCallbacks &callbacks);
