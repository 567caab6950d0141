/*
 * Puts byte images into a FieldEditor, drives it by focus, keys and mouse wheel, and checks the
 * text it shows and the bytes it writes back. The data functions supply rows of a field and texts,
 * and the test of the same name runs once per row. What typed text should yield is taken from
 * ValueLayout::assign(), so editor and layout are held to one reading of a text. Images are
 * compared byte for byte, which catches a rounded float, a normalised bool or a write outside the
 * field. The image goes in before the input, since edits are judged against it.
 */
#include "bytesof.h"
#include "fieldeditor.h"
#include "fieldinput.h"
#include "valuelayout.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstring>
#include <limits>

// QTest::addColumn() and QFETCH carry a field through QVariant, which needs the type declared to
// the meta-type system.
Q_DECLARE_METATYPE(ValueLayout::Field)

class tst_FieldEditor : public QObject
{
    Q_OBJECT

private slots:
    void untouchedEditorWritesBackWhatItShowed_data();
    void untouchedEditorWritesBackWhatItShowed();
    void editWritesWhatTheLayoutTakesFromTheText_data();
    void editWritesWhatTheLayoutTakesFromTheText();
    void entryThatIsNoValueIsRefused_data();
    void entryThatIsNoValueIsRefused();
    void readOnlyEditorTakesNoInput_data();
    void readOnlyEditorTakesNoInput();
    void tabAndWheelReachOnlyTheChosenEditor();
};

namespace {
// One byte long, so that repeated(n) gives an image of exactly n bytes.
const QByteArray Untouched(1, char(0xEE));

// An empty path picks the field of a layout that is itself a single value, such as an enumeration
// or a text. The field is returned as a copy, so no pointer into a temporary layout is kept. A
// wrong path stops the whole program: a data function has no row yet on which to report a failure.
ValueLayout::Field fieldOf(const ValueLayout &layout, const QString &path = QString())
{
    const ValueLayout::Field *const field = layout.field(path);
    if (!field)
        qFatal("no field %s in %s", qPrintable(path), qPrintable(layout.typeName()));
    return *field;
}

// The whole value's image with the field's bytes, every other byte 0xEE, so
// that a write to padding or to another field shows.
QByteArray imageWith(const ValueLayout &layout, const ValueLayout::Field &field,
                     const QByteArray &fieldBytes)
{
    // A text has no fixed offset or size to fill around: its bytes are the whole image.
    if (field.kind == ValueLayout::Text)
        return fieldBytes;
    // The zero image serves only for its length, which includes the padding.
    QByteArray image = Untouched.repeated(layout.zeroImage().size());
    // Exactly field.size bytes have to come in. A shorter or longer array would make replace()
    // shift everything behind the field and change the length of the image.
    image.replace(field.offset, field.size, fieldBytes);
    return image;
}

// With -1 decimals the rows below expect a float in its own digits, 2e-06; with 3 decimals and the
// unit K the same float reads "0.000 K".
SiteFile::Property shownAs(int decimals, const QString &unit = QString())
{
    SiteFile::Property property;
    property.unit = unit;
    property.decimals = decimals;
    return property;
}

float floatAt(const QByteArray &image, int offset)
{
    float value = 0;
    // Copied rather than read through a float pointer, because the bytes at the offset need not be
    // aligned for a float. The caller answers for four bytes being there.
    std::memcpy(&value, image.constData() + offset, sizeof(value));
    return value;
}
} // namespace

// Most rows show a value by a text that says less than its bytes do, or by one that is easy to get
// wrong. Writing the text back, instead of the bytes, would fail them.
void tst_FieldEditor::untouchedEditorWritesBackWhatItShowed_data()
{
    QTest::addColumn<ValueLayout::Field>("field");
    QTest::addColumn<SiteFile::Property>("property");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("shown");

    const ValueLayout param = ValueLayout::of<KM6SDM0V1_Param_t>();
    const ValueLayout heater = ValueLayout::of<KM6HTM0V0_Data_t>();
    const ValueLayout eeprom = ValueLayout::of<KM6BSM0V0_EEPROM_Const_t>();
    const ValueLayout sspd = ValueLayout::of<KM6SDM0V1_Data_t>();
    const ValueLayout bias = ValueLayout::of<KM6BSM0_Data_t>();
    const ValueLayout mode = ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>();
    const ValueLayout sweep = ValueLayout::of<KM6BSM0_SWEEP_PARAMS_t>();
    const ValueLayout udid = ValueLayout::of<cUDID>();
    const ValueLayout text = ValueLayout::of<QString>();

    const auto row = [](const char *name, const ValueLayout &layout, const QString &path,
                        const QByteArray &fieldBytes, const SiteFile::Property &property,
                        const QString &shown) {
        const ValueLayout::Field field = fieldOf(layout, path);
        QTest::newRow(name) << field << property << imageWith(layout, field, fieldBytes) << shown;
    };
    row("float in its shortest digits", param, "paramFloat1", imageOf(2e-6f), shownAs(-1), "2e-06");
    // Only the bytes shown keep the digits that three decimals hide.
    row("float behind padding, with the site's decimals and unit", heater, "dataFloat",
        imageOf(2e-6f), shownAs(3, "K"), "0.000 K");
    // These are the digits of the float widened to a double. The shorter 3.4028235e+38 would lie
    // above the largest float when read as a double, and so out of range.
    row("largest float", param, "paramFloat3", imageOf(std::numeric_limits<float>::max()),
        shownAs(-1), "3.4028234663852886e+38");
    // All bits set means an exponent of all ones with a fraction that is not zero, which IEEE 754
    // defines as not a number. No digits could bring these four bytes back.
    row("float of an erased EEPROM is no number", eeprom, "eepromFloat1",
        bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), shownAs(-1, "V"), "nan V");
    // 0xC8 is 200, and 200 - 256 = -56 as a signed byte.
    row("char below zero", heater, "dataChar1", bytesOf({0xC8}), shownAs(-1), "-56");
    // The value is 2^32 - 1, while an int ends at 2147483647: a box that counts in int could not
    // hold it.
    row("unsigned beyond int", param, "paramUint", imageOf(quint32(4294967295u)), shownAs(-1),
        "4294967295");
    row("status byte before padding", sspd, "status", bytesOf({0xA5}), shownAs(-1), "0xa5");
    row("bool", bias, "dataBool", bytesOf({0x01}), shownAs(-1), "true");
    // Shows the same "true" as the row above, yet the byte has to come back as 2, not as 1.
    row("bool byte other than one", bias, "dataBool", bytesOf({0x02}), shownAs(-1), "true");
    row("enumeration by name", mode, QString(), bytesOf({0x01}), shownAs(-1), "auto");
    // A number without a name must still be shown and kept, not replaced by the nearest or first
    // name.
    row("enumeration number no name covers", mode, QString(), bytesOf({0x07}), shownAs(-1), "7");
    // Twenty bytes counted up from 0xF0: sixteen reach 0xFF, then the count wraps to 00 and ends
    // at 03.
    row("bytes", sweep, QString(), byteRange(0xF0, 20), shownAs(-1),
        "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff 00 01 02 03");
    // Twelve bytes in image order, two to a group: 0x0A and 0x1B make "0A1B". Nothing is swapped
    // within a group.
    row("module identifier", udid, QString(),
        bytesOf({0x0A, 0x1B, 0x2C, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7}), shownAs(-1),
        "0A1B-2CFF-0001-0203-0405-0607");
    // The dash takes three bytes in UTF-8, so the image is longer than the text has characters.
    row("text", text, QString(), QStringLiteral("Stage 4 K – cold plate").toUtf8(), shownAs(-1),
        "Stage 4 K – cold plate");
}

void tst_FieldEditor::untouchedEditorWritesBackWhatItShowed()
{
    QFETCH(ValueLayout::Field, field);
    QFETCH(SiteFile::Property, property);
    QFETCH(QByteArray, image);
    QFETCH(QString, shown);

    // Focus can only be gained in an active window, hence a shown window and a second widget to
    // take the focus away again. The layout hands both widgets to the window, which deletes them.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *editor = new FieldEditor(field, property);
    auto *elsewhere = new QLineEdit;
    layout->addWidget(editor);
    layout->addWidget(elsewhere);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Watches from before setImage(), so the count of zero below also covers the loading of the
    // image: filling the editor is no edit.
    QSignalSpy edited(editor, &FieldEditor::edited);
    editor->setImage(image);
    QCOMPARE(shownText(*editor), shown);

    // Passing through, and Return, which makes a spin box read its text
    // again, are no edit: the text a value shows by may not hold it.
    editor->setFocus();
    // The keys go to the focus proxy, the inner widget that holds the focus on the editor's
    // behalf.
    QTRY_VERIFY(editor->focusProxy()->hasFocus());
    QTest::keyClick(editor->focusProxy(), Qt::Key_Return);
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus());
    QCOMPARE(shownText(*editor), shown);
    QVERIFY(!editor->isModified());
    QCOMPARE(edited.size(), 0);

    // Into an image whose field holds something else: the field gets its
    // bytes back, the padding and the other fields keep theirs.
    QByteArray written = image;
    if (field.kind == ValueLayout::Text) {
        // Any text other than that of the row will do, as assign() has to replace all of it.
        written = "other";
    } else {
        // The complement differs from the original in every byte, 0xA5 becoming 0x5A, so a field
        // byte that assign() leaves out cannot match by chance.
        for (int at = field.offset; at < field.offset + field.size; ++at)
            written[at] = char(~written.at(at));
    }
    QString error;
    QVERIFY2(editor->assign(&written, &error), qPrintable(error));
    QCOMPARE(written, image);
}

// The typed value differs from the starting bytes in each row, because the test demands that the
// entry counts as an edit.
void tst_FieldEditor::editWritesWhatTheLayoutTakesFromTheText_data()
{
    QTest::addColumn<ValueLayout::Field>("field");
    QTest::addColumn<SiteFile::Property>("property");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("typed");
    // What the editor shows once Return has ended the entry.
    QTest::addColumn<QString>("shown");

    const ValueLayout param = ValueLayout::of<KM6SDM0V1_Param_t>();
    const ValueLayout heater = ValueLayout::of<KM6HTM0V0_Data_t>();
    const ValueLayout sspd = ValueLayout::of<KM6SDM0V1_Data_t>();
    const ValueLayout bias = ValueLayout::of<KM6BSM0_Data_t>();
    const ValueLayout mode = ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>();
    const ValueLayout sweep = ValueLayout::of<KM6BSM0_SWEEP_PARAMS_t>();
    const ValueLayout text = ValueLayout::of<QString>();

    const auto row = [](const char *name, const ValueLayout &layout, const QString &path,
                        const QByteArray &fieldBytes, const SiteFile::Property &property,
                        const QString &typed, const QString &shown) {
        const ValueLayout::Field field = fieldOf(layout, path);
        QTest::newRow(name) << field << property << imageWith(layout, field, fieldBytes) << typed
                            << shown;
    };
    row("tiny float", param, "paramFloat0", imageOf(1.0f), shownAs(-1), "2e-6", "2e-06");
    // Read back, "0.000 K" would give 0. The expected bytes are those of 2e-6, so the editor has
    // to remember the entry apart from its text.
    row("tiny float under the site's decimals", heater, "dataFloat", imageOf(1.0f), shownAs(3, "K"),
        "2e-6", "0.000 K");
    row("float with more digits than the site shows", heater, "dataFloat", imageOf(1.0f),
        shownAs(2, "K"), "1.23456", "1.23 K");
    row("float", param, "paramFloat1", imageOf(0.0f), shownAs(-1), "1.5", "1.5");
    row("negative float", param, "paramFloat2", imageOf(0.0f), shownAs(-1, "°C"), "-273.15",
        "-273.15 °C");
    row("float near the largest", param, "paramFloat3", imageOf(0.0f), shownAs(-1), "3.4e38",
        "3.4e+38");
    // The least signed byte, stored as 0x80; one less is refused, as "-129" shows further down.
    row("char at its least", heater, "dataChar0", bytesOf({0x05}), shownAs(-1), "-128", "-128");
    row("unsigned at its most", param, "paramUint", imageOf(quint32(7)), shownAs(-1, "ms"),
        "4294967295", "4294967295 ms");
    // One digit is enough to type; the finished text is padded to the two digits of a byte.
    row("byte in hexadecimal", sspd, "status", bytesOf({0x00}), shownAs(-1), "0x7", "0x07");
    row("bool", bias, "dataBool", bytesOf({0x01}), shownAs(-1), "false", "false");
    row("enumeration", mode, QString(), bytesOf({0x01}), shownAs(-1), "manual", "manual");
    // Spaces between bytes are optional, and Return leaves them as typed. The digits run from a0
    // to b3, which are the 20 bytes of the field.
    row("bytes with and without spaces", sweep, QString(), byteRange(0, 20), shownAs(-1),
        "a0a1 a2 a3a4a5a6a7a8a9aaabacadaeafb0b1b2 b3",
        "a0a1 a2 a3a4a5a6a7a8a9aaabacadaeafb0b1b2 b3");
    row("text", text, QString(), "KM6TDM0", shownAs(-1), "Cold plate", "Cold plate");
}

// The layout turns the typed text into the expected bytes first; the editor then has to write the
// same ones, both straight after typing and after Return has reshaped the text.
void tst_FieldEditor::editWritesWhatTheLayoutTakesFromTheText()
{
    QFETCH(ValueLayout::Field, field);
    QFETCH(SiteFile::Property, property);
    QFETCH(QByteArray, image);
    QFETCH(QString, typed);
    QFETCH(QString, shown);

    // Starts as the full image, so the comparison also covers the bytes around the field.
    QByteArray expected = image;
    QString error;
    QVERIFY2(ValueLayout::assign(field, typed, &expected, &error), qPrintable(error));

    FieldEditor editor(field, property);
    editor.setImage(image);
    // Begins after setImage(), so that what it counts comes from the typing.
    QSignalSpy edited(&editor, &FieldEditor::edited);
    enter(&editor, typed);
    QVERIFY(editor.isModified());
    QVERIFY(edited.size() > 0);

    QByteArray written = image;
    QVERIFY2(editor.assign(&written, &error), qPrintable(error));
    QCOMPARE(written, expected);
    // A check that does not lean on the layout: a mistake made alike by layout and editor would
    // pass the comparison above. Equality is exact, as both sides are the float nearest to the
    // typed digits.
    if (field.kind == ValueLayout::Float)
        QVERIFY(floatAt(written, field.offset) == typed.toFloat());

    // The text Return leaves may round the value; the value stays, also
    // when the rounded text is read once more.
    QTest::keyClick(editor.focusProxy(), Qt::Key_Return);
    // The first Return may turn "1.23456" into "1.23 K"; this one finds only the short text to
    // read, and the bytes must still be those of 1.23456.
    QTest::keyClick(editor.focusProxy(), Qt::Key_Return);
    QCOMPARE(shownText(editor), shown);
    // Back to the old bytes, or the result of the first assign() would hide a second one that
    // wrote nothing.
    written = image;
    QVERIFY2(editor.assign(&written, &error), qPrintable(error));
    QCOMPARE(written, expected);

    // Loading an image ends the edited state, even when its bytes equal what was just entered.
    editor.setImage(expected);
    QVERIFY(!editor.isModified());
}

// Two ways to keep a wrong entry out are told apart: keys the editor swallows, where "entered" is
// shorter than "typed", and text it accepts but will not write.
void tst_FieldEditor::entryThatIsNoValueIsRefused_data()
{
    QTest::addColumn<ValueLayout::Field>("field");
    QTest::addColumn<QString>("typed");
    // The text the editor takes from the keys typed.
    QTest::addColumn<QString>("entered");

    const ValueLayout param = ValueLayout::of<KM6SDM0V1_Param_t>();
    const ValueLayout heater = ValueLayout::of<KM6HTM0V0_Data_t>();
    const ValueLayout sweep = ValueLayout::of<KM6BSM0_SWEEP_PARAMS_t>();
    const ValueLayout::Field paramFloat0 = fieldOf(param, "paramFloat0");

    QTest::newRow("float with its exponent unfinished") << paramFloat0 << "1e"
                                                        << "1e";
    // The comma and the z are dropped while typing; the "1e" left over is still unfinished.
    QTest::newRow("float keys that are no digits") << paramFloat0 << "1e,z"
                                                   << "1e";
    // The exponent is well formed, but a float ends near 3.4e38.
    QTest::newRow("float beyond the largest") << paramFloat0 << "1e39"
                                              << "1e39";
    // An emptied box is not taken as 0.
    QTest::newRow("unsigned erased") << fieldOf(param, "paramUint") << ""
                                     << "";
    QTest::newRow("char below a byte") << fieldOf(heater, "dataChar0") << "-129"
                                       << "-129";
    // 38 digits make 19 bytes, and the field has 20.
    QTest::newRow("bytes one short")
            << fieldOf(sweep) << QString(38, QLatin1Char('0')) << QString(38, QLatin1Char('0'));
    // The g is dropped, which leaves half a byte.
    QTest::newRow("bytes keys that are no hex digits") << fieldOf(sweep) << "0g"
                                                       << "0";
    // It shows, but no module takes one.
    QTest::newRow("module identifier")
            << fieldOf(ValueLayout::of<cUDID>()) << "0A1B-2CFF-0001-0203-0405-0607x"
            << "0A1B-2CFF-0001-0203-0405-0607";
}

void tst_FieldEditor::entryThatIsNoValueIsRefused()
{
    QFETCH(ValueLayout::Field, field);
    QFETCH(QString, typed);
    QFETCH(QString, entered);

    // Reaches just to the end of the field, and no further.
    const QByteArray image = Untouched.repeated(field.offset + field.size);
    FieldEditor editor(field, SiteFile::Property());
    editor.setImage(image);
    enter(&editor, typed);
    QCOMPARE(shownText(editor), entered);
    QVERIFY(editor.isModified());

    QByteArray written = image;
    QString error;
    QVERIFY(!editor.assign(&written, &error));
    // A refused entry leaves the caller's image as it was, without a half-written field.
    QCOMPARE(written, image);
    // The layout's own message: one text form, one way to refuse it.
    QByteArray scratch = image;
    // The layout is asked about the text that got into the editor, not about the keys: for "1e,z"
    // it is given "1e".
    QString expected;
    QVERIFY(!ValueLayout::assign(field, entered, &scratch, &expected));
    QCOMPARE(error, expected);
}

// Each typed value differs from the all-zero image, so the same keys must count as an edit once
// the editor is writable.
void tst_FieldEditor::readOnlyEditorTakesNoInput_data()
{
    QTest::addColumn<ValueLayout::Field>("field");
    QTest::addColumn<QString>("typed");

    QTest::newRow("float") << fieldOf(ValueLayout::of<float>()) << "5";
    QTest::newRow("bool") << fieldOf(ValueLayout::of<bool>()) << "true";
    QTest::newRow("enumeration") << fieldOf(ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>())
                                 << "auto";
    QTest::newRow("bytes") << fieldOf(ValueLayout::of<KM6BSM0_SWEEP_PARAMS_t>())
                           << QString(40, QLatin1Char('1'));
}

void tst_FieldEditor::readOnlyEditorTakesNoInput()
{
    QFETCH(ValueLayout::Field, field);
    QFETCH(QString, typed);

    // Sized for a field at offset 0, which fits the layouts of single values used here.
    const QByteArray image(field.size, '\0');
    FieldEditor editor(field, SiteFile::Property());
    editor.setImage(image);
    editor.setReadOnly(true);
    QVERIFY(editor.isReadOnly());
    QSignalSpy edited(&editor, &FieldEditor::edited);

    enter(&editor, typed);
    // Up steps a number or a list without any typing, a second way in that read-only has to close.
    QTest::keyClick(editor.focusProxy(), Qt::Key_Up);
    QCOMPARE(edited.size(), 0);
    QVERIFY(!editor.isModified());
    QByteArray written = image;
    QString error;
    // Read-only bars the user, not the caller: assign() still succeeds and writes the bytes
    // loaded.
    QVERIFY(editor.assign(&written, &error));
    QCOMPARE(written, image);

    // The counter-check: the same keys do work on a writable editor, so the silence above came
    // from the read-only state.
    editor.setReadOnly(false);
    enter(&editor, typed);
    QVERIFY(editor.isModified());
}

void tst_FieldEditor::tabAndWheelReachOnlyTheChosenEditor()
{
    const ValueLayout param = ValueLayout::of<KM6SDM0V1_Param_t>();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *number = new FieldEditor(fieldOf(param, "paramFloat0"), SiteFile::Property());
    auto *list = new FieldEditor(fieldOf(ValueLayout::of<cmd::enum_KM6TDM1_SwitcherMode>()),
                                 SiteFile::Property());
    layout->addWidget(number);
    layout->addWidget(list);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Four bytes pass for the whole image only while paramFloat0 stands at the start of its
    // struct.
    number->setImage(imageOf(1.5f));
    list->setImage(bytesOf({0x01}));

    number->setFocus();
    QTRY_VERIFY(number->focusProxy()->hasFocus());
    // A single Tab has to lead from one inner widget to the next, with no extra stop on the
    // FieldEditor around it.
    QTest::keyClick(number->focusProxy(), Qt::Key_Tab);
    QTRY_VERIFY(list->focusProxy()->hasFocus());

    // True when the widget took the turn of the wheel.
    const auto turnWheel = [](QWidget *widget) {
        const QPointF centre = QRectF(widget->rect()).center();
        // An angle of 120 is one notch of a common wheel, turned away from the user.
        QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // Delivered at once, so whether it was accepted can be read on the next line.
        QApplication::sendEvent(widget, &event);
        return event.isAccepted();
    };
    // Over a box the user has not chosen, the wheel is left to scroll the
    // page.
    QVERIFY(!turnWheel(number->focusProxy()));
    QVERIFY(!number->isModified());
    QCOMPARE(shownText(*number), QStringLiteral("1.5"));
    // The list has the focus since the Tab. One notch up moves to the entry before "auto", which
    // is "manual".
    QVERIFY(turnWheel(list->focusProxy()));
    QVERIFY(list->isModified());
    QCOMPARE(shownText(*list), QStringLiteral("manual"));

    // The same with the parts swapped: the number now takes the notch as one step of 1, from 1.5
    // to 2.5, and the list has to let it pass.
    number->setFocus();
    QTRY_VERIFY(number->focusProxy()->hasFocus());
    QVERIFY(turnWheel(number->focusProxy()));
    QVERIFY(number->isModified());
    QCOMPARE(shownText(*number), QStringLiteral("2.5"));
    QVERIFY(!turnWheel(list->focusProxy()));
    QCOMPARE(shownText(*list), QStringLiteral("manual"));
}

// The test class is declared in this .cpp, so the moc code for it is included here, after the
// class.
QTEST_MAIN(tst_FieldEditor)
#include "tst_fieldeditor.moc"
