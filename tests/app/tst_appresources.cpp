/*
 * Checks that the icon file in the application's resources is there, is read as a Windows icon and
 * holds images of several sizes.
 */
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QTest>

class tst_AppResources : public QObject
{
    Q_OBJECT

private slots:
    void iconIsMultiImageWindowsIcon();
};

void tst_AppResources::iconIsMultiImageWindowsIcon()
{
    const QString path = QStringLiteral(":///MainIconThermivex.ico");
    QVERIFY(QFile::exists(path));

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 13);
    // The reader starts at the first image of the file, so the size below is that of entry 0.
    const QImage first = reader.read();
    QVERIFY2(!first.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(first.size(), QSize(32, 32));

    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().size() > 1);
}

QTEST_MAIN(tst_AppResources)
#include "tst_appresources.moc"
