/*
 * Greys out a group of widgets or makes them live again, and touches them only when the state
 * changes; m_silentSince is the whole state.
 */
#include "stalereading.h"

#include <QCoreApplication>
#include <QWidget>

void StaleReading::answered()
{
    if (!isStale())
        return;
    m_silentSince = QTime();
    for (QWidget *widget : std::as_const(m_widgets)) {
        widget->setEnabled(true);
        widget->setToolTip(QString());
    }
}

void StaleReading::unanswered(const QTime &askedAt)
{
    if (isStale())
        return;
    // Needs a valid time: with an invalid one isStale() stays false.
    m_silentSince = askedAt;
    const QString toolTip = QCoreApplication::translate("MainWindow", "No answer since %1")
                                    .arg(askedAt.toString(QStringLiteral("hh:mm:ss")));
    for (QWidget *widget : std::as_const(m_widgets)) {
        widget->setEnabled(false);
        widget->setToolTip(toolTip);
    }
}
