#ifndef STALEREADING_H
#define STALEREADING_H

#include <QList>
#include <QTime>

class QWidget;

// A reading shown in a few widgets, which keep their text when the module
// stops answering. So that an old value is not taken for a live one, the
// widgets are greyed out while no answer comes and their tool tip tells
// since when; the next answer makes them live again.
class StaleReading
{
public:
    StaleReading() = default;
    explicit StaleReading(const QList<QWidget *> &widgets)
        : m_widgets(widgets)
    {}

    // A poll got its answer.
    void answered();
    // A poll that was sent at askedAt got none. The first unanswered poll
    // of a run gives the time shown.
    void unanswered(const QTime &askedAt);

    bool isStale() const { return m_silentSince.isValid(); }
    QTime silentSince() const { return m_silentSince; }

private:
    // Not owned: widgets of the window that also keeps this reading.
    QList<QWidget *> m_widgets;
    QTime m_silentSince;
};

#endif // STALEREADING_H
