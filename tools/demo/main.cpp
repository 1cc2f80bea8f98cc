/*
 * Parses --folder, which defaults to demo below the current directory and is made absolute, and
 * --screenshots. It then runs one DemoRun with the updater path fixed at build time by
 * UPDATE_EXECUTABLE and exits with 0 on success and 1 on failure. QApplication comes first because
 * screenshots need a screen.
 */
#include "tools/demo/demorun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs one real update of a sample Lumacast installation."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("folder"), QStringLiteral("Where the sample files go (emptied first)."),
                      QStringLiteral("path"), QDir::current().filePath(QStringLiteral("demo"))});
    parser.addOption({QStringLiteral("screenshots"), QStringLiteral("Save pictures of the updater's window.")});
    parser.process(app);

    DemoRun demo(QStringLiteral(UPDATE_EXECUTABLE), QDir(parser.value(QStringLiteral("folder"))).absolutePath(),
                 parser.isSet(QStringLiteral("screenshots")));
    return demo.run() ? 0 : 1;
}
