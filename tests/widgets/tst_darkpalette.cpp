/*
 * Checks the palette that makeDarkPalette() returns, in the active, inactive and disabled groups.
 * One table lists the roles with colours of their own, and the other lists roles that must equal
 * those of a default QPalette. No role is in both, so a role that gains its own colour has to move
 * from the second table to the first.
 */
#include "darkpalette.h"

#include <QColor>
#include <QTest>

class tst_DarkPalette : public QObject
{
    Q_OBJECT

private slots:
    void setRoles_data();
    void setRoles();
    void otherRolesKeepDefaults_data();
    void otherRolesKeepDefaults();
};

void tst_DarkPalette::setRoles_data()
{
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("inactive");
    QTest::addColumn<QColor>("disabled");

    // Named once because several roles share them: dim, for instance, is the inactive WindowText,
    // the disabled Button and LinkVisited in all groups.
    const QColor window(0x42, 0x43, 0x44);
    const QColor text(0xE0, 0xE0, 0xE0);
    const QColor dim(0x94, 0x91, 0x90);
    const QColor off(0x74, 0x71, 0x70);
    const QColor base(0x50, 0x50, 0x50);
    const QColor edit(0xE5, 0xE5, 0xE5);
    const QColor highlight(0x76, 0x74, 0x7C);
    const QColor highlighted(0xF6, 0xF5, 0xF4);

    QTest::newRow("Window") << QPalette::Window << window << window << window;
    QTest::newRow("WindowText") << QPalette::WindowText << text << dim << off;
    // lighter(145) multiplies the HSV value by 1.45, which takes the brightest component of
    // window, 0x44 or 68, to just under 99. Only the active button stands out this way; the
    // inactive one has the plain window colour.
    QTest::newRow("Button") << QPalette::Button << window.lighter(145) << window << dim;
    QTest::newRow("ButtonText") << QPalette::ButtonText << text << text << off;
    QTest::newRow("Base") << QPalette::Base << base << base << base;
    QTest::newRow("Text") << QPalette::Text << edit << edit << off;
    QTest::newRow("Highlight") << QPalette::Highlight << highlight << highlight << highlight;
    QTest::newRow("HighlightedText")
            << QPalette::HighlightedText << highlighted << highlighted << highlighted;
    QTest::newRow("ToolTipBase") << QPalette::ToolTipBase << window << window << window;
    QTest::newRow("ToolTipText") << QPalette::ToolTipText << text << text << text;
    QTest::newRow("LinkVisited") << QPalette::LinkVisited << dim << dim << dim;
}

void tst_DarkPalette::setRoles()
{
    QFETCH(QPalette::ColorRole, role);
    QFETCH(QColor, active);
    QFETCH(QColor, inactive);
    QFETCH(QColor, disabled);

    const QPalette palette = makeDarkPalette();
    const std::pair<QPalette::ColorGroup, QColor> expected[] = {{QPalette::Active, active},
                                                                {QPalette::Inactive, inactive},
                                                                {QPalette::Disabled, disabled}};
    for (const auto &[group, colour] : expected) {
        const QBrush brush = palette.brush(group, role);
        // A brush can carry the right colour and still paint nothing or a pattern, so the style is
        // checked as well.
        QCOMPARE(brush.style(), Qt::SolidPattern);
        QCOMPARE(brush.color(), colour);
        QCOMPARE(brush.color().alpha(), 255);
    }
}

void tst_DarkPalette::otherRolesKeepDefaults_data()
{
    QTest::addColumn<QPalette::ColorRole>("role");
    for (QPalette::ColorRole role :
         {QPalette::Light, QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
          QPalette::BrightText, QPalette::Link, QPalette::AlternateBase,
          QPalette::PlaceholderText}) {
        // The number of the role serves as the row name, so a failure is reported by number. The
        // temporary byte array lives until the end of the statement, long enough for newRow().
        QTest::newRow(QByteArray::number(int(role)).constData()) << role;
    }
}

void tst_DarkPalette::otherRolesKeepDefaults()
{
    QFETCH(QPalette::ColorRole, role);
    const QPalette palette = makeDarkPalette();
    // Made in the same run instead of written out as fixed colours, so the test holds whatever
    // defaults Qt supplies.
    const QPalette defaults;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.brush(group, role), defaults.brush(group, role));
}

// Unlike the appless form, this creates an application object before the tests run, so both
// palettes are made with one in place.
QTEST_MAIN(tst_DarkPalette)
#include "tst_darkpalette.moc"
