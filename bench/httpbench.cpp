// Driver of the download benchmarks.
//   httpbench serve FILE [CUT]    serves FILE under its own name on loopback
//                                 as a static file server does: with an ETag,
//                                 and the rest of the file for a request
//                                 with "Range: bytes=N-" (and a matching
//                                 If-Range); prints "url URL" once it
//                                 listens, then "answer PATH STATUS BYTES"
//                                 as each answer ends, BYTES being what it
//                                 sent of the body. With CUT, the first
//                                 answer to FILE's path ends the connection
//                                 after CUT bytes of the body; the later
//                                 ones are whole.
//   httpbench download URL PATH   downloads URL into PATH through the HTTP
//                                 transport and prints "result BYTES SECONDS
//                                 PEAK_RSS_KIB ERROR"
#include "http/httpbase.h"
#include "tools/devsupport/loopbackhttpserver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Peak resident set size of this process in KiB, from the kernel's record.
qint64 peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class Downloader : public CHttpBase
{
public:
    void onHttpFinished(int, const QByteArray &, qint64, int error, QString errorString) override
    {
        m_error = error;
        m_errorString = errorString;
        QCoreApplication::quit();
    }

    int m_error = -1;
    QString m_errorString;
};

int serve(const QString &filePath, qint64 cutAfter)
{
    LoopbackHttpServer server;
    QString error;
    if (!server.start(error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    const QFileInfo file(filePath);
    const QString path = QLatin1Char('/') + file.fileName();
    LoopbackResponse whole;
    whole.headers = {{"Content-Type", "application/octet-stream"},
                     {"ETag", '"' + QByteArray::number(file.lastModified().toSecsSinceEpoch(), 16) + '-'
                                  + QByteArray::number(file.size(), 16) + '"'}};
    whole.filePath = filePath;
    whole.ranges = LoopbackRanges::Honoured;
    LoopbackResponse first = whole;
    first.closeAfter = cutAfter;
    server.setResponse(path, first);
    QObject::connect(&server, &LoopbackHttpServer::answerEnded,
                     [&](const QByteArray &answered, int status, qint64 bytes) {
                         if (answered == path.toUtf8())
                             server.setResponse(path, whole);
                         std::printf("answer %s %d %lld\n", answered.constData(), status,
                                     static_cast<long long>(bytes));
                         std::fflush(stdout);
                     });
    std::printf("url %s\n", server.url(path).toEncoded().constData());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int download(const QString &url, const QString &path)
{
    Downloader downloader;
    QElapsedTimer clock;
    clock.start();
    if (downloader.httpGet(url, 2, 1800, path) == -1) {
        std::fprintf(stderr, "download not started\n");
        return 1;
    }
    QCoreApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("result %lld %.3f %lld %d\n", static_cast<long long>(QFileInfo(path).size()), seconds,
                static_cast<long long>(peakResidentKib()), downloader.m_error);
    if (downloader.m_error != 0)
        std::fprintf(stderr, "%s\n", qPrintable(downloader.m_errorString));
    return downloader.m_error == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if ((argc == 3 || argc == 4) && qstrcmp(argv[1], "serve") == 0)
        return serve(QString::fromLocal8Bit(argv[2]), argc == 4 ? QByteArray(argv[3]).toLongLong() : -1);
    if (argc == 4 && qstrcmp(argv[1], "download") == 0)
        return download(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: httpbench serve FILE [CUT] | httpbench download URL PATH\n");
    return 2;
}
