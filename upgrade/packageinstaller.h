#pragma once

#include "upgrade/zipextractor.h"

#include <QString>

class PhaseClock;
struct UpgradeParams;

// Unpacks the package into its extraction folder beside it, ends the client
// ("Lumacast.exe") once more and copies the unpacked tree over installDir.
// Every step that fails is logged with its cause. Marks the phases "unpack",
// "terminate" and "install" on clock.
bool installPackage(const QString &packagePath, const QString &installDir, const UpgradeParams &params,
                    const ExtractionProgress &progress, PhaseClock &clock);
