#ifndef CONTROLUNITLIST_H
#define CONTROLUNITLIST_H

#include <QObject>
#include <QString>

class QComboBox;

// The control units a window offers in its address box: those the search
// of the network finds, then "Update..." to search again and "Manual..." to
// type an address that the search does not reach. The window hands the
// box's activations to activate(): either entry does its work in the box,
// so that the box always shows a unit or the first entry.
class ControlUnitList : public QObject
{
    Q_OBJECT

public:
    static constexpr char UpdateEntry[] = "Update...";
    static constexpr char ManualEntry[] = "Manual...";

    // The list lives as long as the box.
    explicit ControlUnitList(QComboBox *box);

    // What the dialog for a typed address offers first.
    void setManualInitialText(const QString &text) { m_manualInitialText = text; }

    // Makes the entry of that text current; false when the list has none.
    bool select(const QString &text);

public slots:
    // Searches the network again and lists what answers. The search takes
    // a moment: the box's window is disabled meanwhile and drawn so first,
    // so that no second search, and nothing that needs a unit, can start.
    void update();
    // The entry at index was chosen.
    void activate(int index);

private:
    QComboBox *const m_box;
    QString m_manualInitialText = QStringLiteral("127.000.000.001");
};

#endif // CONTROLUNITLIST_H
