/*
 * Checks the upgrade window's compiled resources under ":/upgrade/Resources/": the style sheet's
 * exact bytes, which entries the resource tree holds and how they are stored, each picture's PNG
 * header and size, and pixel rules for the two window pictures and the progress track. The card's
 * geometry and the band colour come from the Artwork constants, so these pixel checks follow any
 * change to how the pictures are drawn. The helpers picture, inCardCorner and pixelText serve the
 * pixel loops. The tests share no state beyond these constants, and each test opens the resources
 * it needs itself.
 */
#include "tools/artwork/artwork.h"

#include <QDir>
#include <QImage>
#include <QResource>
#include <QtTest>

namespace {

// The trailing slash lets every path be built as root + name.
const QString root = QStringLiteral(":/upgrade/Resources/");

// The pictures' geometry and palette, as the program that draws them has it.
const QSize pictureSize(Artwork::imageWidth, Artwork::imageHeight);
// QRect's right() and bottom() are the last pixels inside the card, one less than left + width and
// top + height, and the loops below rely on this.
const QRect card = Artwork::cardRect.toRect();
// int() drops any fraction of the radius, so the corner zones may be a pixel narrower than the
// drawn rounding.
constexpr int cornerRadius = int(Artwork::cardRadius);
// Compared later as 0xff000000 | band, so only the RGB bits take part and the band must be fully
// opaque.
const QRgb band = Artwork::bandColor;

QImage picture(const QString &name)
{
    // Converting to ARGB32 makes pixel() and qAlpha report straight, non-premultiplied alpha
    // whatever format the PNG decodes to.
    return QImage(root + name).convertToFormat(QImage::Format_ARGB32);
}

// True only inside one of the four radius-sized squares at the card's corners, where rounding may
// leave pixels partly transparent. For example, with a card left edge of 20 and a radius of 10, x
// = 25 counts as near the left side and x = 30 does not, and a point must be near a side in both
// directions.
bool inCardCorner(const QPoint &point)
{
    const bool nearLeftOrRight = point.x() < card.left() + cornerRadius || point.x() > card.right() - cornerRadius;
    const bool nearTopOrBottom = point.y() < card.top() + cornerRadius || point.y() > card.bottom() - cornerRadius;
    return nearLeftOrRight && nearTopOrBottom;
}

QString pixelText(const QImage &image, int x, int y)
{
    // The pixel is printed as eight zero-padded hex digits, alpha first, so 0x00112233 becomes
    // "#00112233".
    return QStringLiteral("(%1, %2) is #%3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16, QLatin1Char('0'));
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void styleSheetBytes();
    void resourceTree();
    void storedUncompressedWithTimes();
    void pictureFormats_data();
    void pictureFormats();
    void windowPictures_data();
    void windowPictures();
    void gradientReferencePixels();
    void progressTrack();
};

// Pins the style sheet byte for byte on purpose, line ends and the UTF-8
// comments included: the rules are the window's agreed look, and any edit
// has to be a deliberate one here too.
void TestResources::styleSheetBytes()
{
    QFile file(root + QStringLiteral("update.qss"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An exact byte comparison, so turning CRLF into LF, adding a BOM or re-encoding the comments
    // fails here.
    QCOMPARE(bytes,
             QByteArray("/*\xe7\xaa\x97\xe5\x8f\xa3*/\r\n"
                        "QWidget#UpdateCentralwidget\r\n"
                        "{\r\n"
                        "\tbackground-color:transparent;\r\n"
                        "\tborder-image:url(:/upgrade/Resources/UpgradingBackground.png);\r\n"
                        "}\r\n"
                        "/*\xe8\xbf\x9b\xe5\xba\xa6\xe6\x9d\xa1*/\r\n"
                        "QProgressBar#upgradingProgressBar\r\n"
                        "{\r\n"
                        "\tbackground-color:transparent;\r\n"
                        "\tborder-radius: 3px;\r\n"
                        "\tborder-image: url(:/upgrade/Resources/UpgradingProgress.png);\r\n"
                        "}\r\n"
                        "QProgressBar#upgradingProgressBar:chunk {\r\n"
                        "\tborder-radius: 3px;\r\n"
                        "\tbackground-color: qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, "
                        "stop:0 #FFC53C, stop:1 #FF7D0F);\r\n"
                        "}\r\n"
                        "/*label*/\r\n"
                        "upgradeMainWidget QLabel#label_upgrading\r\n"
                        "{\r\n"
                        "\tcolor: #666666;\r\n"
                        "\tfont-family: MicrosoftYaHei;\r\n"
                        "\tfont-size: 12px;\r\n"
                        "}\r\n"
                        "upgradeMainWidget QLabel#label_ProgressValue\r\n"
                        "{\r\n"
                        "\tcolor: #666666;\r\n"
                        "\tfont-family: MicrosoftYaHei;\r\n"
                        "\tfont-size: 12px;\r\n"
                        "}\r\n"));
    // The comments are the words for window and for progress bar, in UTF-8.
    const QString text = QString::fromUtf8(bytes);
    QVERIFY(text.startsWith(QStringLiteral("/*窗口*/")));
    QVERIFY(text.contains(QStringLiteral("/*进度条*/")));
}

void TestResources::resourceTree()
{
    QCOMPARE(QDir(QStringLiteral(":/upgrade")).entryList(), QStringList(QStringLiteral("Resources")));
    // QDir::Name without IgnoreCase sorts case-sensitively, which puts "update.qss" after the
    // capitalised names and "UpgradeBackground" before "UpgradingBackground", because 'e' sorts
    // before 'i'.
    QCOMPARE(QDir(root).entryList(QDir::NoFilter, QDir::Name),
             QStringList({QStringLiteral("UpgradeBackground.png"), QStringLiteral("UpgradingBackground.png"),
                          QStringLiteral("UpgradingProgress.png"), QStringLiteral("update.qss")}));
}

void TestResources::storedUncompressedWithTimes()
{
    // Every entry is checked, so any resource added later must also be stored uncompressed and
    // carry a valid modification time.
    for (const QString &name : QDir(root).entryList()) {
        const QResource resource(root + name);
        QVERIFY2(resource.isValid(), qPrintable(name));
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        QVERIFY2(resource.lastModified().isValid(), qPrintable(name));
    }
}

void TestResources::pictureFormats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::newRow("UpgradingBackground.png") << QStringLiteral("UpgradingBackground.png") << pictureSize;
    QTest::newRow("UpgradeBackground.png") << QStringLiteral("UpgradeBackground.png") << pictureSize;
    QTest::newRow("UpgradingProgress.png") << QStringLiteral("UpgradingProgress.png") << QSize(502, 6);
}

void TestResources::pictureFormats()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);

    QFile file(root + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The 26 bytes are the 8-byte signature, the 4-byte chunk length, "IHDR", 4 bytes each of
    // width and height, then the bit depth at offset 24 and the colour type at offset 25.
    const QByteArray header = file.read(26);
    QVERIFY(header.startsWith("\x89PNG\r\n\x1a\n"));
    // IHDR: 8 bits per channel, colour type 6 (RGBA).
    QCOMPARE(int(header.at(24)), 8);
    QCOMPARE(int(header.at(25)), 6);
    // The decoded size is checked separately from the header bytes; the progress track is 502 by 6
    // pixels.
    QCOMPARE(QImage(root + name).size(), size);
}

void TestResources::windowPictures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("UpgradingBackground.png") << QStringLiteral("UpgradingBackground.png");
    QTest::newRow("UpgradeBackground.png") << QStringLiteral("UpgradeBackground.png");
}

void TestResources::windowPictures()
{
    QFETCH(QString, name);
    const QImage image = picture(name);
    QCOMPARE(image.size(), pictureSize);

    // An opaque card with rounded corners in a margin that holds only a faint
    // shadow, fading out towards the picture's edges.
    int strongestShadow = 0;
    // Every pixel is visited: those outside the card must stay at or below alpha 64, and those
    // inside the card, except in the corner squares, must be fully opaque.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            if (!card.contains(x, y)) {
                QVERIFY2(alpha <= 64, qPrintable(pixelText(image, x, y)));
                strongestShadow = qMax(strongestShadow, alpha);
            } else if (!inCardCorner(QPoint(x, y))) {
                QVERIFY2(alpha == 255, qPrintable(pixelText(image, x, y)));
            }
        }
    }
    // At least one margin pixel reaching alpha 16 proves that a shadow is actually drawn, not just
    // an empty margin.
    QVERIFY(strongestShadow >= 16);
    const QRect whole = image.rect();
    // The picture's own corners must be fully transparent, which is where the shadow has faded
    // out.
    for (const QPoint &corner : {whole.topLeft(), whole.topRight(), whole.bottomLeft(), whole.bottomRight()})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    // The card's corner pixels must be below 255, which proves the rounding is present.
    for (const QPoint &corner : {card.topLeft(), card.topRight(), card.bottomLeft(), card.bottomRight()})
        QVERIFY2(qAlpha(image.pixel(corner)) < 255, qPrintable(pixelText(image, corner.x(), corner.y())));

    // The off-white band: its upper edge is a wave between 70 and 87 pixels
    // above the card's bottom edge, and it is plain below that.
    int highest = image.height();
    int lowest = 0;
    // Each column clear of the corner zones is scanned upward from bottom − radius while the pixel
    // above still has the band colour, so top ends on the band's highest row in that column.
    for (int x = card.left() + cornerRadius; x <= card.right() - cornerRadius; ++x) {
        int top = card.bottom() - cornerRadius;
        while (top > card.top() && image.pixel(x, top - 1) == (0xff000000 | band))
            --top;
        const int cardEnd = card.bottom() + 1;
        // With a card bottom of 399, cardEnd is 400 and top must lie between 313 and 331.
        QVERIFY2(top >= cardEnd - 87 && top <= cardEnd - 70 + 1, qPrintable(pixelText(image, x, top)));
        highest = qMin(highest, top);
        lowest = qMax(lowest, top);
    }
    // Across all the columns, the highest and lowest band tops must differ by at least 8 pixels.
    QVERIFY2(lowest - highest >= 8, "the band's edge is not a wave");
}

// Two reference colours of the orange gradient, pinned on purpose: the
// window's agreed look names them.
void TestResources::gradientReferencePixels()
{
    const QImage image = picture(QStringLiteral("UpgradingBackground.png"));
    QCOMPARE(image.pixel(25, 25), qRgb(0xFF, 0xC5, 0x33));
    QCOMPARE(image.pixel(560, 30), qRgb(0xFF, 0x9A, 0x0E));
}

void TestResources::progressTrack()
{
    const QImage image = picture(QStringLiteral("UpgradingProgress.png"));
    // Columns 3 to 498 of all six rows must be the exact track colour; the three columns at each
    // end (0–2 and 499–501) are left for the rounding.
    for (int y = 0; y < 6; ++y) {
        for (int x = 3; x < 499; ++x)
            QVERIFY2(image.pixel(x, y) == qRgb(0xFF, 0xDC, 0xB4), qPrintable(pixelText(image, x, y)));
    }
    // Ends rounded to a 3-pixel radius.
    for (const QPoint &corner : {QPoint(0, 0), QPoint(501, 0), QPoint(0, 5), QPoint(501, 5)})
        QVERIFY2(qAlpha(image.pixel(corner)) < 128, qPrintable(pixelText(image, corner.x(), corner.y())));
    // The end columns are still mostly opaque in their middle rows, so the rounding does not cut
    // off the whole end.
    QVERIFY(qAlpha(image.pixel(0, 2)) > 128);
    QVERIFY(qAlpha(image.pixel(501, 3)) > 128);
}

// Runs under a core application, because these checks open no window.
QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
