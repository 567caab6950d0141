/*
 * Pins down how the main window looks and behaves when driven from outside: the tests build a
 * MainWindow, find its widgets by object name and check texts, layout, settings, timer and
 * signals. The window searches for control units while it is being constructed, so stored settings
 * and a listening DiscoveryResponder with its answers have to be in place before makeWindow().
 * init() empties the settings store before every test and data row, which keeps them independent.
 * Signals that stand for a user's choice are emitted by the tests themselves, and private slots
 * are called through the meta-object.
 */
#include "mainwindow.h"

#include "cutcpsocketiointerface.h"
#include "dialoganswerer.h"
#include "discoveryresponder.h"
#include "signalconnections.h"

#include <QBoxLayout>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <utility>

namespace {
const QString StyleSheet12 = QStringLiteral("font: 12pt \"MS Shell Dlg 2\";");
const QString StyleSheet18 = QStringLiteral("font: 18pt \"MS Shell Dlg 2\";");

// Opens the store the window reads: values set here before construction show up in its widgets.
// QSettings cannot be copied, so returning it by value relies on C++17 building it in the caller.
QSettings settingsStore()
{
    return QSettings(QStringLiteral("Tarnvel"), QStringLiteral("Oxbellow"));
}

// Marks every text looked up in the window's translation context.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "MainWindow") == 0)
            return QStringLiteral("[") + QString::fromUtf8(sourceText) + QStringLiteral("]");
        // A null string means no translation, and Qt then uses the source text, so other contexts
        // stay as they are.
        return {};
    }
    // Without loaded data a QTranslator counts as empty, and installTranslator() refuses an empty
    // one.
    bool isEmpty() const override { return false; }
};

// Two control units answer the discovery, from addresses that stand for
// other hosts on the private network.
QList<DiscoveryAnswer> twoUnits()
{
    DiscoveryAnswer first;
    first.from = QHostAddress(QStringLiteral("127.0.0.2"));
    DiscoveryAnswer second;
    second.from = QHostAddress(QStringLiteral("127.0.0.3"));
    second.delayMs = 30;
    return {first, second};
}

QStringList entries(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts.append(box->itemText(i));
    return texts;
}

// Collects the messages logged while it lives, with their categories.
class LogCapture
{
public:
    using Line = std::pair<QString, QString>; // category, text

    LogCapture()
    {
        // Set before the handler is in place, so that no message finds it without a list to go to.
        // The handler is a plain function without an object, hence the static pointer; with two
        // captures alive at once, the first to go would clear it for both.
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // The handler goes first, then its list, so that later messages already reach the previous
        // handler.
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const { return m_lines; }

private:
    // Messages are stored and not passed on, so QtTest does not see them while a capture lives.
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &text)
    {
        if (s_lines)
            s_lines->append({QString::fromLatin1(context.category), text});
    }

    static inline QList<Line> *s_lines = nullptr;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void announcesConstructionAndDestruction();
    void debugLinesCanBeSwitchedOff();
    void texts_data();
    void texts();
    void textsGoThroughTranslationContext();
    void widgetTree();
    void layouts_data();
    void layouts();
    void spacers();
    void actionItemsAreGreyAtFirstStart();
    void pageNamesShowWholeAtTheFirstSize();
    void focusOrder();
    void firstStartShowsPageZero();
    void restoresDeviceAddress_data();
    void restoresDeviceAddress();
    void pageChangeStopsTimerAndDropsConnections_data();
    void pageChangeStopsTimerAndDropsConnections();
    void showActionsTogglesItemsAndKeepsPage();
    void ownsTransportAndTimer();
    void slotsInMetaObjectOrder();
    void addressBoxListsUnitsThenCommands();
    void storedAddressPreselectsEntry_data();
    void storedAddressPreselectsEntry();
    void updateEntrySearchesAgain();
    void addressEntryDoesNothing();
    void manualEntry_data();
    void manualEntry();

private:
    std::unique_ptr<MainWindow> makeWindow();
    // Looks through all descendants. A missing widget gives null and a warning with its name,
    // which shows in the log what was missing if the test then stops on the null pointer.
    template<typename T>
    static T *child(QWidget *window, const char *name)
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        if (!found)
            qWarning("no child %s", name);
        return found;
    }
};

void tst_MainWindow::initTestCase()
{
    // Keeps the user's real settings out of reach.
    QStandardPaths::setTestModeEnabled(true);
}

// QtTest calls this before each test function and each data row, so a value stored by one row does
// not reach the next.
void tst_MainWindow::init()
{
    settingsStore().clear();
}

// The expected message must be announced before the constructor runs; should the window not log
// it, QtTest fails the test.
std::unique_ptr<MainWindow> tst_MainWindow::makeWindow()
{
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::MainWindow");
    return std::make_unique<MainWindow>();
}

void tst_MainWindow::announcesConstructionAndDestruction()
{
    auto window = makeWindow();
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::~MainWindow");
    // The window is destroyed within the function, since QtTest looks for the announced message
    // when the function ends.
    window.reset();
}

void tst_MainWindow::debugLinesCanBeSwitchedOff()
{
    const QString category = QStringLiteral("thermivex.window");
    {
        LogCapture log;
        // Built directly and not with makeWindow(): the capture takes the message away from
        // QtTest, which would then miss the one announced there.
        MainWindow window;
        const QList<LogCapture::Line> lines = log.lines();
        QVERIFY(lines.contains(
                LogCapture::Line(category, QStringLiteral("MainWindow::MainWindow"))));
        QVERIFY(lines.contains(
                LogCapture::Line(category, QStringLiteral("availableControlUnits"))));
    }

    // Filter rules hold for the whole process. They are reset below before the checks, because a
    // failing QVERIFY2 leaves the function at once and would otherwise keep the lines off in later
    // tests.
    QLoggingCategory::setFilterRules(QStringLiteral("thermivex.window.debug=false"));
    LogCapture log;
    {
        MainWindow window;
    }
    QLoggingCategory::setFilterRules(QString());
    for (const LogCapture::Line &line : log.lines())
        QVERIFY2(line.first != category, qPrintable(line.second));
}

void tst_MainWindow::texts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text");

    QTest::newRow("address label") << "lAddress"
                                   << "TcpIp address:";
    QTest::newRow("device label") << "label_10"
                                  << "Device address:";
    QTest::newRow("button") << "pbInitialize"
                            << "Initialize";
    QTest::newRow("status") << "lbStatus"
                            << "Status:";
    QTest::newRow("data") << "lbData"
                          << "";
    QTest::newRow("connection") << "cbConnection"
                                << "Connected";
    QTest::newRow("temperature") << "lbTempStatus"
                                 << "Temperature:";
}

void tst_MainWindow::texts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);

    auto window = makeWindow();
    QWidget *widget = window->findChild<QWidget *>(objectName);
    QVERIFY(widget);
    QCOMPARE(widget->property("text").toString(), text);

    QCOMPARE(window->windowTitle(), QStringLiteral("thermivex"));
    auto *actions = child<QListWidget>(window.get(), "lwActions");
    QCOMPARE(actions->count(), 3);
    QCOMPARE(actions->item(0)->text(), QStringLiteral("Initialize"));
    QCOMPARE(actions->item(1)->text(), QStringLiteral("Temp Driver"));
    QCOMPARE(actions->item(2)->text(), QStringLiteral("Graphs"));
    // Row numbers stand for pages, row 2 for page 2. Sorting would put Graphs first and break
    // that.
    QVERIFY(!actions->isSortingEnabled());
}

void tst_MainWindow::textsGoThroughTranslationContext()
{
    MarkingTranslator translator;
    // Installed before the window exists, because the texts are looked up during construction.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    auto window = makeWindow();
    // Not needed any more: the window keeps the texts it was built with, marks included.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(window->windowTitle(), QStringLiteral("[thermivex]"));
    QCOMPARE(child<QLabel>(window.get(), "lAddress")->text(), QStringLiteral("[TcpIp address:]"));
    QCOMPARE(child<QListWidget>(window.get(), "lwActions")->item(2)->text(),
             QStringLiteral("[Graphs]"));
}

void tst_MainWindow::widgetTree()
{
    auto window = makeWindow();
    QWidget *w = window.get();
    QCOMPARE(w->objectName(), QStringLiteral("MainWindow"));

    auto *splitter = child<QSplitter>(w, "splitter");
    QVERIFY(splitter);
    QCOMPARE(splitter->orientation(), Qt::Horizontal);
    QCOMPARE(splitter->count(), 2);

    auto *actions = child<QListWidget>(w, "lwActions");
    QCOMPARE(splitter->widget(0), actions);
    // 16777215 is Qt's largest widget size, meaning no limit, so only the width is bounded.
    QCOMPARE(actions->maximumSize(), QSize(200, 16777215));

    auto *stack = child<QStackedWidget>(w, "stackedWidget");
    QCOMPARE(splitter->widget(1), stack);
    QVERIFY(stack->isEnabled());
    QCOMPARE(stack->count(), 3);
    QCOMPARE(stack->widget(0)->objectName(), QStringLiteral("pInitialize"));
    QCOMPARE(stack->widget(1)->objectName(), QStringLiteral("pTempDriver"));
    QCOMPARE(stack->widget(2)->objectName(), QStringLiteral("pMeasurer"));

    auto *address = child<QComboBox>(w, "cbTcpIpAddress");
    QVERIFY(!address->isEditable());
    QCOMPARE(address->minimumSize(), QSize(0, 0));
    QCOMPARE(address->styleSheet(), StyleSheet12);

    auto *device = child<QSpinBox>(w, "sbDeviceAddress");
    QCOMPARE(device->minimum(), 0);
    QCOMPARE(device->maximum(), 31);
    QCOMPARE(device->minimumSize(), QSize(0, 0));
    QCOMPARE(device->styleSheet(), StyleSheet12);

    auto *button = child<QPushButton>(w, "pbInitialize");
    QCOMPARE(button->minimumSize(), QSize(0, 60));
    QCOMPARE(button->maximumSize(), QSize(100, 16777215));
    QCOMPARE(button->styleSheet(), StyleSheet12);

    QCOMPARE(child<QLabel>(w, "lAddress")->styleSheet(), StyleSheet12);
    QCOMPARE(child<QLabel>(w, "label_10")->styleSheet(), StyleSheet12);

    auto *status = child<QLabel>(w, "lbStatus");
    QCOMPARE(status->styleSheet(), QString());
    QCOMPARE(status->font().pointSize(), 12);
    QCOMPARE(status->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);

    auto *data = child<QLabel>(w, "lbData");
    QCOMPARE(data->styleSheet(), StyleSheet18);
    // From here to the indent the values are those a fresh QLabel has, so a property set to
    // something else would show up.
    QCOMPARE(data->textFormat(), Qt::AutoText);
    QVERIFY(!data->hasScaledContents());
    QCOMPARE(data->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    QCOMPARE(data->margin(), 0);
    QCOMPARE(data->indent(), -1);

    QCOMPARE(child<QCheckBox>(w, "cbConnection")->styleSheet(), StyleSheet12);
    QVERIFY(child<QChartView>(w, "chTemperature"));

    auto *temperature = child<QLabel>(w, "lbTempStatus");
    QCOMPARE(temperature->maximumSize(), QSize(16777215, 20));
    QCOMPARE(temperature->styleSheet(), StyleSheet12);
}

void tst_MainWindow::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<int>("margin");
    QTest::addColumn<QStringList>("widgets");

    QTest::newRow("window") << "verticalLayout_10"
                            << "MainWindow" << 11 << QStringList{"splitter"};
    QTest::newRow("initialize page")
            << "verticalLayout"
            << "pInitialize" << 11 << QStringList{"horizontalLayout_2", "lbStatus"};
    // This layout sits inside another one and not directly on a widget, so the owner is empty;
    // layouts() then compares neither owner nor margins, and the 0 has no effect.
    QTest::newRow("address row") << "horizontalLayout_2"
                                 << "" << 0 << QStringList{"formLayout", "pbInitialize"};
    QTest::newRow("temperature page")
            << "verticalLayout_4"
            << "pTempDriver" << 0 << QStringList{"lbData", "cbConnection"};
    QTest::newRow("graph page") << "verticalLayout_2"
                                << "pMeasurer" << 0 << QStringList{"chTemperature", "lbTempStatus"};
}

void tst_MainWindow::layouts()
{
    QFETCH(QString, name);
    QFETCH(QString, owner);
    QFETCH(int, margin);
    QFETCH(QStringList, widgets);

    auto window = makeWindow();
    auto *layout = window->findChild<QBoxLayout *>(name);
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 6);
    if (!owner.isEmpty()) {
        QCOMPARE(layout->parentWidget()->objectName(), owner);
        // parentWidget() gives the widget even for a nested layout; only this comparison proves
        // that the layout is the widget's own outermost one.
        QCOMPARE(layout->parentWidget()->layout(), layout);
        QCOMPARE(layout->contentsMargins(), QMargins(margin, margin, margin, margin));
    }
    // Only the listed items are compared, from the front; what follows them, such as the spacer at
    // the end, is left to spacers().
    for (int i = 0; i < widgets.size(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        QVERIFY(item);
        // An item holds a widget or a nested layout and gives null for the other. A spacer gives
        // null for both and fails the check below.
        const QObject *placed = item->widget() ? static_cast<QObject *>(item->widget())
                                               : static_cast<QObject *>(item->layout());
        QVERIFY(placed);
        QCOMPARE(placed->objectName(), widgets.at(i));
    }

    auto *form = window->findChild<QFormLayout *>(QStringLiteral("formLayout"));
    QCOMPARE(form->horizontalSpacing(), 6);
    QCOMPARE(form->verticalSpacing(), 6);
    QCOMPARE(form->itemAt(0, QFormLayout::LabelRole)->widget()->objectName(),
             QStringLiteral("lAddress"));
    QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget()->objectName(),
             QStringLiteral("cbTcpIpAddress"));
    QCOMPARE(form->itemAt(1, QFormLayout::LabelRole)->widget()->objectName(),
             QStringLiteral("label_10"));
    QCOMPARE(form->itemAt(1, QFormLayout::FieldRole)->widget()->objectName(),
             QStringLiteral("sbDeviceAddress"));
}

void tst_MainWindow::spacers()
{
    auto window = makeWindow();
    const std::pair<const char *, QSize> pages[] = {{"verticalLayout", QSize(20, 334)},
                                                    {"verticalLayout_4", QSize(20, 117)}};
    for (const auto &[name, hint] : pages) {
        auto *layout = window->findChild<QBoxLayout *>(QLatin1String(name));
        // spacerItem() is null for anything else, so this also proves that the spacer comes last,
        // where its expanding height pushes the rest of the page up.
        QSpacerItem *spacer = layout->itemAt(layout->count() - 1)->spacerItem();
        QVERIFY(spacer);
        QCOMPARE(spacer->sizeHint(), hint);
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }
}

void tst_MainWindow::actionItemsAreGreyAtFirstStart()
{
    auto window = makeWindow();
    auto *actions = child<QListWidget>(window.get(), "lwActions");
    for (int row = 0; row < actions->count(); ++row) {
        QListWidgetItem *item = actions->item(row);
        QCOMPARE(item->flags(), Qt::ItemFlags(Qt::ItemIsSelectable));
        QCOMPARE(item->font().pointSize(), 20);
    }
}

void tst_MainWindow::pageNamesShowWholeAtTheFirstSize()
{
    auto window = makeWindow();
    // Shown maximised on a larger screen, then brought back to the window's
    // own first size.
    window->setWindowState(Qt::WindowNoState);
    window->resize(1280, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *actions = child<QListWidget>(window.get(), "lwActions");
    // Measured in the wide window and compared in the narrow one: the pages must give up the
    // space, not the list.
    const int listWidth = actions->width();
    window->resize(724, 439);
    // The window system may carry out a resize later, so the check retries until the width
    // arrives.
    QTRY_COMPARE(window->width(), 724);

    QCOMPARE(actions->width(), listWidth);
    QVERIFY(actions->width() <= actions->maximumWidth());
    for (int row = 0; row < actions->count(); ++row) {
        const QListWidgetItem *item = actions->item(row);
        const int textWidth = QFontMetrics(item->font()).horizontalAdvance(item->text());
        QVERIFY2(actions->visualItemRect(item).width() >= textWidth,
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(item->text())
                                    .arg(actions->visualItemRect(item).width())
                                    .arg(textWidth)));
    }
}

void tst_MainWindow::focusOrder()
{
    auto window = makeWindow();
    const QStringList expected{"lwActions", "cbTcpIpAddress", "sbDeviceAddress", "pbInitialize",
                               "cbConnection"};
    QStringList order;
    QWidget *start = child<QWidget>(window.get(), "lwActions");
    QWidget *widget = start;
    // The focus chain is a ring that also runs through inner widgets such as the spin box's line
    // edit, so only the expected names are noted. The walk ends when all are found or the start
    // comes round again.
    do {
        if (expected.contains(widget->objectName()))
            order.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != start && order.size() < expected.size());
    QCOMPARE(order, expected);
}

void tst_MainWindow::firstStartShowsPageZero()
{
    auto window = makeWindow();
    QCOMPARE(child<QStackedWidget>(window.get(), "stackedWidget")->currentIndex(), 0);
    QCOMPARE(child<QSpinBox>(window.get(), "sbDeviceAddress")->value(), 0);
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    auto *timer = window->findChild<QTimer *>(QStringLiteral("pollTimer"));
    QVERIFY(timer);
    // The timer fires once per start, so a page that polls has to start it again.
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 1000);
    QVERIFY(!timer->isActive());
    // Nothing is connected yet; the pages with a poll connect it when they are entered.
    QCOMPARE(signalConnectionCount(timer, "timeout()"), 0);
}

void tst_MainWindow::restoresDeviceAddress_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("shown");

    QTest::newRow("in range") << QVariant(7) << 7;
    QTest::newRow("upper bound") << QVariant(31) << 31;
    QTest::newRow("above range is clamped") << QVariant(99) << 31;
    QTest::newRow("below range is clamped") << QVariant(-4) << 0;
    // An INI file keeps numbers as text, so a stored address may come back as a string and has to
    // be converted.
    QTest::newRow("stored as text") << QVariant(QStringLiteral("12")) << 12;
}

void tst_MainWindow::restoresDeviceAddress()
{
    QFETCH(QVariant, stored);
    QFETCH(int, shown);

    settingsStore().setValue(QStringLiteral("DeviceAddress"), stored);
    auto window = makeWindow();
    QCOMPARE(child<QSpinBox>(window.get(), "sbDeviceAddress")->value(), shown);
    // Nothing is written back at start or on exit.
    QTest::ignoreMessage(QtDebugMsg, "MainWindow::~MainWindow");
    window.reset();
    // With 99 stored the box shows 31, yet 99 must still be in the store; the key list below shows
    // that no other setting was added.
    QCOMPARE(settingsStore().value(QStringLiteral("DeviceAddress")), stored);
    QCOMPARE(settingsStore().allKeys(), QStringList{QStringLiteral("DeviceAddress")});
}

void tst_MainWindow::pageChangeStopsTimerAndDropsConnections_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");

    // The start page differs from the target in each row, since the stack reports only a real
    // change of page.
    QTest::newRow("to Initialize") << 2 << 0;
    QTest::newRow("to Temp Driver") << 0 << 1;
    QTest::newRow("to Graphs") << 1 << 2;
}

void tst_MainWindow::pageChangeStopsTimerAndDropsConnections()
{
    QFETCH(int, from);
    QFETCH(int, to);

    auto window = makeWindow();
    auto *stack = child<QStackedWidget>(window.get(), "stackedWidget");
    auto *timer = window->findChild<QTimer *>(QStringLiteral("pollTimer"));
    stack->setCurrentIndex(from);

    // Leftovers of an earlier page: a running timer with a connection.
    bool fired = false;
    // A foreign connection, to see that a page change drops all of them and not only the old
    // page's own.
    connect(timer, &QTimer::timeout, this, [&fired] { fired = true; });
    timer->start();
    // The window's slot runs within this call, so the result can be checked without an event loop.
    stack->setCurrentIndex(to);

    // Only the new page's own poll, if it has one, is left on the timer.
    QCOMPARE(stack->currentIndex(), to);
    // Page 0 has no poll. On pages 1 and 2 the count is 1, the page's own; were the leftover still
    // there it would be 2.
    QCOMPARE(signalConnectionCount(timer, "timeout()"), to == 0 ? 0 : 1);
    QCOMPARE(timer->isActive(), to != 0);
    QVERIFY(!fired);
}

void tst_MainWindow::showActionsTogglesItemsAndKeepsPage()
{
    auto window = makeWindow();
    auto *actions = child<QListWidget>(window.get(), "lwActions");
    auto *stack = child<QStackedWidget>(window.get(), "stackedWidget");

    // showActions() is a private slot, so it is called by name; without an argument this picks the
    // form with the default, which must enable the items.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "showActions"));
    for (int row = 0; row < actions->count(); ++row)
        QCOMPARE(actions->item(row)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    actions->setCurrentRow(2);
    QCOMPARE(stack->currentIndex(), 2);

    QVERIFY(QMetaObject::invokeMethod(window.get(), "showActions", Q_ARG(bool, false)));
    // Switched off, the items lose Qt::ItemIsSelectable too, unlike those of a fresh window, which
    // keep it.
    for (int row = 0; row < actions->count(); ++row)
        QCOMPARE(actions->item(row)->flags(), Qt::ItemFlags());
    QCOMPARE(stack->currentIndex(), 2);
}

void tst_MainWindow::ownsTransportAndTimer()
{
    auto window = makeWindow();
    // A QPointer turns null when its object is deleted, so the checks after reset() show that both
    // went with the window.
    const QPointer<cuTcpSocketIOInterface> transport = window->findChild<cuTcpSocketIOInterface *>();
    const QPointer<QTimer> timer = window->findChild<QTimer *>(QStringLiteral("pollTimer"));
    QVERIFY(transport);
    QVERIFY(timer);
    QCOMPARE(transport->parent(), window.get());
    QCOMPARE(transport->port(), quint16(9876));

    QTest::ignoreMessage(QtDebugMsg, "MainWindow::~MainWindow");
    window.reset();
    QVERIFY(!transport);
    QVERIFY(!timer);
}

void tst_MainWindow::addressBoxListsUnitsThenCommands()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(twoUnits());

    auto window = makeWindow();
    auto *box = child<QComboBox>(window.get(), "cbTcpIpAddress");
    // Read straight after construction, without an event loop in between, so the search must have
    // finished inside the constructor. Units stand in the order of their answers, the two commands
    // after them.
    QCOMPARE(entries(box), (QStringList{"127.0.0.2", "127.0.0.3", "Update...", "Manual..."}));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(responder.requests().size(), 1);
    QVERIFY(window->isEnabled());
}

void tst_MainWindow::storedAddressPreselectsEntry_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("current");

    QTest::newRow("listed unit") << "127.0.0.3" << 1;
    QTest::newRow("unit no longer found") << "127.0.0.9" << 0;
    // The stored text is compared as it is: this names the same host as entry 1, but does not
    // match it and leaves entry 0 selected.
    QTest::newRow("same host in other notation") << "127.000.000.003" << 0;
}

void tst_MainWindow::storedAddressPreselectsEntry()
{
    QFETCH(QString, stored);
    QFETCH(int, current);

    // Another key than the TcpIpAddress of manualEntry(): this one selects the entry, that one
    // fills the dialog.
    settingsStore().setValue(QStringLiteral("TcpAddress"), stored);
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(twoUnits());

    auto window = makeWindow();
    QCOMPARE(child<QComboBox>(window.get(), "cbTcpIpAddress")->currentIndex(), current);
}

void tst_MainWindow::updateEntrySearchesAgain()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    auto window = makeWindow();
    auto *box = child<QComboBox>(window.get(), "cbTcpIpAddress");
    // No unit has answered, so only the commands are listed and index 0 is "Update...".
    QCOMPARE(entries(box), (QStringList{"Update...", "Manual..."}));

    responder.setAnswers(twoUnits());
    box->setCurrentIndex(0);
    // setCurrentIndex() does not send activated(), which QComboBox keeps for a choice by the user,
    // so the test sends it.
    emit box->activated(0);
    QCOMPARE(entries(box), (QStringList{"127.0.0.2", "127.0.0.3", "Update...", "Manual..."}));
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(responder.requests().size(), 2);
}

void tst_MainWindow::addressEntryDoesNothing()
{
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(twoUnits());
    auto window = makeWindow();
    auto *box = child<QComboBox>(window.get(), "cbTcpIpAddress");

    box->setCurrentIndex(1);
    emit box->activated(1);
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(box->count(), 4);
    QCOMPARE(responder.requests().size(), 1);
}

void tst_MainWindow::manualEntry_data()
{
    // An invalid variant stands for nothing stored; the dialog then has to start with
    // 127.000.000.001.
    QTest::addColumn<QVariant>("storedManual");
    QTest::addColumn<QString>("initialText");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("expectedEntries");
    QTest::addColumn<QString>("expectedCurrent");
    // Counts the search at construction too, so 2 means that the typed address set off one more
    // and 1 that it did not.
    QTest::addColumn<int>("searches");

    const QStringList found{"127.0.0.2", "127.0.0.3", "Update...", "Manual..."};
    QTest::newRow("address already listed is selected")
            << QVariant() << "127.000.000.001"
            << "127.0.0.3" << true << found << "127.0.0.3" << 2;
    QTest::newRow("new address goes first")
            << QVariant(QStringLiteral("192.168.001.050")) << "192.168.001.050"
            << "10.0.0.7" << true << (QStringList{"10.0.0.7"} + found) << "10.0.0.7" << 2;
    // Accepting an empty text has the same result as cancelling: the current entry stays
    // "Manual...".
    QTest::newRow("empty text changes nothing") << QVariant() << "127.000.000.001"
                                                << "" << true << found << "Manual..." << 1;
    QTest::newRow("cancel changes nothing") << QVariant() << "127.000.000.001"
                                            << "10.0.0.7" << false << found << "Manual..." << 1;
}

void tst_MainWindow::manualEntry()
{
    QFETCH(QVariant, storedManual);
    QFETCH(QString, initialText);
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QStringList, expectedEntries);
    QFETCH(QString, expectedCurrent);
    QFETCH(int, searches);

    // Left out when invalid, so that the key is really missing and not stored with an empty value.
    if (storedManual.isValid())
        settingsStore().setValue(QStringLiteral("TcpIpAddress"), storedManual);
    DiscoveryResponder responder;
    QVERIFY(responder.listen());
    responder.setAnswers(twoUnits());
    auto window = makeWindow();
    auto *box = child<QComboBox>(window.get(), "cbTcpIpAddress");

    // Has to exist before activated() is sent: the dialog opens and is answered inside that call,
    // which returns only afterwards.
    DialogAnswerer answerer;
    answerer.inputText = typed;
    answerer.acceptInput = accept;
    const int manual = box->findText(QStringLiteral("Manual..."));
    box->setCurrentIndex(manual);
    emit box->activated(manual);

    QCOMPARE(answerer.shownCaption, QStringLiteral("TcpIp Addresss..."));
    QCOMPARE(answerer.shownLabel, QStringLiteral("Enter TcpIp Address manualy"));
    QCOMPARE(answerer.shownText, initialText);
    QCOMPARE(entries(box), expectedEntries);
    QCOMPARE(box->currentText(), expectedCurrent);
    QCOMPARE(responder.requests().size(), searches);
    // The typed address is not remembered.
    QCOMPARE(settingsStore().value(QStringLiteral("TcpIpAddress")), storedManual);
}

void tst_MainWindow::slotsInMetaObjectOrder()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QStringList slotNames;
    // Starts at methodOffset() to leave out what the base classes bring along.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private)
            slotNames.append(QString::fromLatin1(method.methodSignature()));
    }
    // moc lists slots as declared, so moving, adding or renaming one in the header changes this
    // list. A slot with a default argument appears twice, as showActions(bool) and then
    // showActions().
    QCOMPARE(slotNames,
             (QStringList{"initialize()", "stackedWidget_currentChanged(int)", "updateData()",
                          "updateTemperatureGraph()", "deleteMeasureData()", "saveData()",
                          "chartContextMenuRequest(QPoint)", "updateControlUnitList()",
                          "cbTcpIpAddress_activated(int)", "showActions(bool)", "showActions()",
                          "setConnectedState(bool)"}));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
