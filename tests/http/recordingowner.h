#pragma once

#include "http/httpbase.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// What the tests of the HTTP transport share: an owner that records every
// callback it hears, and the transfer log's lines as the log writer stores
// them.

struct Finished
{
    int requestCode = 0;
    QByteArray body;
    qint64 handle = 0;
    int error = 0;
    QString errorString;
    int digestsHeard = 0; // digests heard before this call
};

struct Digest
{
    qint64 handle = 0;
    QByteArray md5;
    QByteArray fileIdentity;
};

struct Progress
{
    qint64 handle = 0;
    qint64 done = 0;
    qint64 total = 0;
};

// What an owner heard; kept apart from the owner so that it outlives it.
struct Heard
{
    QList<Finished> finished;
    QList<Progress> downloads;
    QList<Progress> uploads;
    QList<Digest> digests;
    QList<DownloadResponse> responses;
};

class RecordingOwner : public CHttpBase
{
public:
    explicit RecordingOwner(Heard &heard)
        : m_heard(heard)
    {
    }

    void onHttpFinished(int requestCode, const QByteArray &body, qint64 replyHandle, int error,
                        QString errorString) override
    {
        m_heard.finished.append({requestCode, body, replyHandle, error, errorString, m_heard.digests.size()});
        if (whenFinished)
            whenFinished();
    }
    void onHttpUploadProgress(qint64 replyHandle, qint64 bytesSent, qint64 bytesTotal) override
    {
        m_heard.uploads.append({replyHandle, bytesSent, bytesTotal});
    }
    void onHttpDownloadProgress(qint64 replyHandle, qint64 bytesReceived, qint64 bytesTotal) override
    {
        m_heard.downloads.append({replyHandle, bytesReceived, bytesTotal});
        if (whenProgress)
            whenProgress();
    }
    void onHttpDownloadDigest(qint64 replyHandle, const QByteArray &md5, const QByteArray &fileIdentity) override
    {
        m_heard.digests.append({replyHandle, md5, fileIdentity});
        if (whenDigest)
            whenDigest();
    }

    void onHttpDownloadResponse(qint64, const DownloadResponse &response) override
    {
        m_heard.responses.append(response);
    }

    std::function<void()> whenFinished;
    std::function<void()> whenProgress;
    std::function<void()> whenDigest;

private:
    Heard &m_heard;
};

// The transfer log ("docDebug") of this process, all of it.
QByteArray docLog();
// One log line as the writer stores it after its time stamp.
QByteArray debugLine(const QString &text);
QByteArray errorLine(const QString &text);
// Bytes in a pattern that shows where a piece came from.
QByteArray patternBytes(int size);
