#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QVector>

// Times the phases of one update run on the updater's own clock, so that the
// log says where the time went. Each phase ends when the next one is marked.
class PhaseClock
{
public:
    // Starts the first phase.
    void start();
    // Ends the current phase under name and starts the next one.
    void mark(const QString &name);
    // "Update phases: download 1.234 s, verify 0.001 s, ..." for the phases
    // marked so far.
    QString summary() const;

private:
    struct Phase
    {
        QString name;
        qint64 nanoseconds;
    };

    mutable QMutex m_mutex;
    QElapsedTimer m_clock;
    qint64 m_phaseStart = 0;
    QVector<Phase> m_phases;
};
