// Draws the updater's window pictures into the folder given as the only
// argument (normally the repository's Resources folder).
#include "artwork.h"

#include <QDir>
#include <QTextStream>

int main(int argc, char **argv)
{
    // The pictures hold no text, so painting them into images needs no
    // application object and no display.
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: updateartwork OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const struct
    {
        const char *name;
        QImage image;
    } pictures[] = {
        {"UpgradingBackground.png", Artwork::windowPicture(Artwork::paintBoxScene)},
        {"UpgradeBackground.png", Artwork::windowPicture(Artwork::paintRocketScene)},
        {"UpgradingProgress.png", Artwork::progressTrack()},
    };
    for (const auto &picture : pictures) {
        const QString path = folder.filePath(QLatin1String(picture.name));
        if (!picture.image.save(path, "PNG")) {
            err << "cannot write " << path << '\n';
            return 1;
        }
        QTextStream(stdout) << path << '\n';
    }
    return 0;
}
