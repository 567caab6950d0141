/*
 * Fills a combo box with the control units found, followed by two entries that act as commands.
 * activate() tells the commands apart by their text: one searches again, the other asks for an
 * address and selects it after a new search.
 */
#include "controlunitlist.h"

#include "controlunitdiscovery.h"
#include "windowlogging.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QInputDialog>

ControlUnitList::ControlUnitList(QComboBox *box)
    : QObject(box)
    , m_box(box)
{}

bool ControlUnitList::select(const QString &text)
{
    // findText() gives -1 for an unknown text; the selection then stays.
    const int index = m_box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_box->setCurrentIndex(index);
    return index >= 0;
}

void ControlUnitList::update()
{
    QWidget *const window = m_box->window();
    window->setEnabled(false);
    // Lets the disabled state show before the search starts.
    QCoreApplication::processEvents();

    m_box->clear();
    m_box->addItems(ControlUnitDiscovery::availableControlUnits(lcWindow));
    m_box->addItem(QString::fromLatin1(UpdateEntry));
    m_box->addItem(QString::fromLatin1(ManualEntry));

    window->setEnabled(true);
}

void ControlUnitList::activate(int index)
{
    // The box reacts to any entry whose text holds either word, as users
    // of the first window know it.
    const QString text = m_box->itemText(index);
    if (text.contains(QLatin1String("Update"))) {
        update();
        // Entry 0 is the first unit found, or the update entry itself when there is none.
        m_box->setCurrentIndex(0);
        return;
    }
    if (!text.contains(QLatin1String("Manual")))
        return;

    bool accepted = false;
    const QString typed = QInputDialog::getText(m_box->window(), tr("TcpIp Addresss..."),
                                                tr("Enter TcpIp Address manualy"),
                                                QLineEdit::Normal, m_manualInitialText, &accepted);
    if (!accepted || typed.isEmpty())
        return;

    // The search comes first because it empties the box, which would drop an address inserted
    // before it. An address that was found is selected, not listed twice.
    update();
    if (!select(typed)) {
        m_box->insertItem(0, typed);
        m_box->setCurrentIndex(0);
    }
}
