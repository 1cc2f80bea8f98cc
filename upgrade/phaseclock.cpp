/*
 * Times consecutive phases: each mark stores the nanoseconds since the previous mark, or since
 * start, under its name, and summary lists them in order as seconds with three decimals; one mutex
 * guards every call.
 */
#include "upgrade/phaseclock.h"

#include <QMutexLocker>
#include <QStringList>

void PhaseClock::start()
{
    QMutexLocker locker(&m_mutex);
    m_clock.start();
    m_phaseStart = 0;
    m_phases.clear();
}

void PhaseClock::mark(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock.nsecsElapsed();
    m_phases.append({name, now - m_phaseStart});
    m_phaseStart = now;
}

QString PhaseClock::summary() const
{
    QMutexLocker locker(&m_mutex);
    QStringList parts;
    for (const Phase &phase : m_phases)
        parts << QStringLiteral("%1 %2 s").arg(phase.name).arg(phase.nanoseconds / 1e9, 0, 'f', 3);
    return QStringLiteral("Update phases: ") + parts.join(QStringLiteral(", "));
}
