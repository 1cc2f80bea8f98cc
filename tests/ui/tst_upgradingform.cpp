/*
 * Checks the uic-generated Ui::CUpgradingWidget form by building it on a fresh QMainWindow in each
 * test: its object tree and creation order, each layout's spacing, margins and items, size limits,
 * widget properties, and the English and translated texts. namedChildren and layoutItems turn
 * parts of the tree into string lists, so a failed QCOMPARE prints both lists side by side. Tests
 * share nothing; chineseTexts installs a translator only while it reads the texts.
 */
#include "ui_upgradingwidget.h"

#include <QTranslator>
#include <QtTest>

namespace {

// The names of `parent`'s named children in the order they were created.
QStringList namedChildren(const QObject *parent)
{
    QStringList names;
    for (const QObject *object : parent->children()) {
        // Unnamed objects and Qt's own "qt_" objects are skipped; children() lists the rest in the
        // order they were added.
        if (!object->objectName().isEmpty() && !object->objectName().startsWith(QLatin1String("qt_")))
            names << object->objectName();
    }
    return names;
}

// One line per layout item: a widget's name, or a spacer's size hint and
// policies.
QStringList layoutItems(const QLayout *layout)
{
    QStringList items;
    // Widgets give their object name, spacers a line such as "spacer 351x7 Expanding/Minimum", and
    // any other item, such as a nested layout, gives nothing.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            items << widget->objectName();
        } else if (QSpacerItem *spacer = item->spacerItem()) {
            const QSizePolicy policy = spacer->sizePolicy();
            items << QStringLiteral("spacer %1x%2 %3/%4")
                         .arg(spacer->sizeHint().width())
                         .arg(spacer->sizeHint().height())
                         .arg(policy.horizontalPolicy() == QSizePolicy::Expanding ? QLatin1String("Expanding")
                                                                                  : QLatin1String("Minimum"))
                         .arg(policy.verticalPolicy() == QSizePolicy::Expanding ? QLatin1String("Expanding")
                                                                                : QLatin1String("Minimum"));
        }
    }
    return items;
}

} // namespace

// QMargins has to be declared as a metatype before it can be a test data column and be fetched.
Q_DECLARE_METATYPE(QMargins)

class TestUpgradingForm : public QObject
{
    Q_OBJECT

private slots:
    void objectTree();
    void layouts_data();
    void layouts();
    void sizes_data();
    void sizes();
    void widgetProperties();
    void windowNameIsKept();
    void englishTexts();
    void chineseTexts();
};

void TestUpgradingForm::objectTree()
{
    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);

    QCOMPARE(window.objectName(), QStringLiteral("CUpgradingWidget"));
    QCOMPARE(window.centralWidget(), ui.UpdateCentralwidget);
    QCOMPARE(ui.UpdateCentralwidget->objectName(), QStringLiteral("UpdateCentralwidget"));
    QCOMPARE(ui.UpdateCentralwidget->layout(), ui.verticalLayout_2);

    // Each layout comes first in these lists because setupUi creates it before the widgets it
    // holds.
    QCOMPARE(namedChildren(ui.UpdateCentralwidget),
             QStringList({QStringLiteral("verticalLayout_2"), QStringLiteral("frame"), QStringLiteral("frame_5"),
                          QStringLiteral("frame_2")}));
    QCOMPARE(namedChildren(ui.frame), QStringList({QStringLiteral("horizontalLayout"), QStringLiteral("label")}));
    QCOMPARE(namedChildren(ui.frame_5),
             QStringList({QStringLiteral("verticalLayout_3"), QStringLiteral("webEngineView")}));
    QCOMPARE(namedChildren(ui.frame_2), QStringList({QStringLiteral("verticalLayout"), QStringLiteral("frame_3"),
                                                     QStringLiteral("frame_4")}));
    QCOMPARE(namedChildren(ui.frame_3),
             QStringList({QStringLiteral("horizontalLayout_3"), QStringLiteral("label_upgrading"),
                          QStringLiteral("label_ProgressValue")}));
    QCOMPARE(namedChildren(ui.frame_4),
             QStringList({QStringLiteral("horizontalLayout_2"), QStringLiteral("upgradingProgressBar")}));

    // The web view must be a real QWebEngineView, not a placeholder class.
    QCOMPARE(ui.webEngineView->metaObject()->className(), "QWebEngineView");
    for (QFrame *frame : {ui.frame, ui.frame_2, ui.frame_3, ui.frame_4, ui.frame_5}) {
        QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
    }
}

// The layouts and sizes below pin the form on purpose: they are the window's
// agreed layout, which the pictures' margins are drawn for, so any change to
// the form has to be a deliberate one here too.
void TestUpgradingForm::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QStringList>("items");

    // -1: the style's default, as a fresh layout of the same kind has it.
    QTest::newRow("verticalLayout_2")
        << QStringLiteral("verticalLayout_2") << 0 << QMargins(20, 20, 20, 36)
        << QStringList({QStringLiteral("frame"), QStringLiteral("frame_5"), QStringLiteral("frame_2")});
    // In horizontalLayout, the right margin of -1 keeps the style's default, and its spacing also
    // comes from the default.
    QTest::newRow("horizontalLayout")
        << QStringLiteral("horizontalLayout") << -1 << QMargins(10, 0, -1, 0)
        << QStringList({QStringLiteral("label"), QStringLiteral("spacer 351x7 Expanding/Minimum")});
    QTest::newRow("verticalLayout_3") << QStringLiteral("verticalLayout_3") << 0 << QMargins(61, 40, 20, 30)
                                      << QStringList({QStringLiteral("webEngineView")});
    QTest::newRow("verticalLayout")
        << QStringLiteral("verticalLayout") << 15 << QMargins(24, 0, 24, 0)
        << QStringList({QStringLiteral("spacer 20x40 Minimum/Expanding"), QStringLiteral("frame_3"),
                        QStringLiteral("frame_4")});
    QTest::newRow("horizontalLayout_3")
        << QStringLiteral("horizontalLayout_3") << 0 << QMargins(0, 0, 0, 0)
        << QStringList({QStringLiteral("label_upgrading"), QStringLiteral("spacer 439x9 Expanding/Minimum"),
                        QStringLiteral("label_ProgressValue")});
    QTest::newRow("horizontalLayout_2") << QStringLiteral("horizontalLayout_2") << 0 << QMargins(0, 0, 0, 0)
                                        << QStringList({QStringLiteral("upgradingProgressBar")});
}

void TestUpgradingForm::layouts()
{
    QFETCH(QString, name);
    QFETCH(int, spacing);
    QFETCH(QMargins, margins);
    QFETCH(QStringList, items);

    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);
    // Layouts are QObject children of the window, so findChild finds them by name.
    const auto *layout = window.findChild<QBoxLayout *>(name);
    QVERIFY(layout);

    // Styles give windows wider default margins than child widgets.
    QWidget probeWindow;
    QFrame probe(&probeWindow);
    // The reference layout sits on a QFrame inside a window, like the form's frames, so its
    // defaults are a child widget's defaults and not a window's.
    const QBoxLayout reference(layout->direction(), &probe);
    const QMargins defaults = reference.contentsMargins();
    // A spacing or margin of -1 in the data is replaced by the reference layout's value before
    // comparing.
    QCOMPARE(layout->spacing(), spacing < 0 ? reference.spacing() : spacing);
    QCOMPARE(layout->contentsMargins(),
             QMargins(margins.left() < 0 ? defaults.left() : margins.left(),
                      margins.top() < 0 ? defaults.top() : margins.top(),
                      margins.right() < 0 ? defaults.right() : margins.right(),
                      margins.bottom() < 0 ? defaults.bottom() : margins.bottom()));
    QCOMPARE(layoutItems(layout), items);
    // No item may have a stretch factor or an alignment.
    for (int i = 0; i < layout->count(); ++i) {
        QCOMPARE(layout->stretch(i), 0);
        QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
    }
}

void TestUpgradingForm::sizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    // QWIDGETSIZE_MAX is Qt's maximum size, which means no limit was set.
    const int unbounded = QWIDGETSIZE_MAX;
    QTest::newRow("window") << QStringLiteral("CUpgradingWidget") << QSize(590, 440) << QSize(600, 449);
    QTest::newRow("frame") << QStringLiteral("frame") << QSize(0, 30) << QSize(unbounded, 30);
    QTest::newRow("frame_5") << QStringLiteral("frame_5") << QSize(0, 0) << QSize(unbounded, unbounded);
    QTest::newRow("frame_2") << QStringLiteral("frame_2") << QSize(0, 50) << QSize(unbounded, 50);
    QTest::newRow("frame_3") << QStringLiteral("frame_3") << QSize(0, 14) << QSize(unbounded, 20);
    QTest::newRow("frame_4") << QStringLiteral("frame_4") << QSize(0, 0) << QSize(unbounded, unbounded);
    QTest::newRow("label_ProgressValue") << QStringLiteral("label_ProgressValue") << QSize(30, 0)
                                         << QSize(unbounded, unbounded);
    QTest::newRow("upgradingProgressBar") << QStringLiteral("upgradingProgressBar") << QSize(0, 6)
                                          << QSize(unbounded, 6);
}

void TestUpgradingForm::sizes()
{
    QFETCH(QString, name);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);
    // findChild searches only descendants, so the window itself is matched by its own object name.
    QWidget *widget = name == window.objectName() ? &window : window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
    if (widget == &window) {
        // resize is clamped to the limits: 100×100 becomes 590×440 and 1000×1000 becomes 600×449,
        // which is also the starting size.
        QCOMPARE(window.size(), QSize(600, 449));
        window.resize(100, 100);
        QCOMPARE(window.size(), QSize(590, 440));
        window.resize(1000, 1000);
        QCOMPARE(window.size(), QSize(600, 449));
    }
}

void TestUpgradingForm::widgetProperties()
{
    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);

    QCOMPARE(ui.label->styleSheet(), QStringLiteral("color: #ffffff;font-size: 12px;"));
    QCOMPARE(ui.label_upgrading->styleSheet(), QStringLiteral("color: #666666;font-size: 12px;"));
    QCOMPARE(ui.label_upgrading->textFormat(), Qt::AutoText);
    QCOMPARE(ui.label_ProgressValue->styleSheet(), QStringLiteral("color: #666666;font-size: 12px;"));
    QCOMPARE(ui.label_ProgressValue->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    QCOMPARE(ui.upgradingProgressBar->minimum(), 0);
    QCOMPARE(ui.upgradingProgressBar->maximum(), 100);
    // The form's value is 24; CUpgradeMainWidget sets 5 on construction.
    QCOMPARE(ui.upgradingProgressBar->value(), 24);
    QVERIFY(!ui.upgradingProgressBar->isTextVisible());

    QCOMPARE(ui.webEngineView->url(), QUrl(QStringLiteral("about:blank")));
}

void TestUpgradingForm::windowNameIsKept()
{
    QMainWindow window;
    // uic's setupUi names the window only when it has no name yet, so a name set beforehand
    // survives.
    window.setObjectName(QStringLiteral("upgradeMainWidget"));
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);
    QCOMPARE(window.objectName(), QStringLiteral("upgradeMainWidget"));
}

void TestUpgradingForm::englishTexts()
{
    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);

    // Without a translator, the form shows its source texts.
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(ui.label->text(), QStringLiteral("Lumacast installation wizard"));
    QCOMPARE(ui.label_upgrading->text(), QStringLiteral("upgrading"));
    QCOMPARE(ui.label_ProgressValue->text(), QStringLiteral("0%"));
}

void TestUpgradingForm::chineseTexts()
{
    // The build puts the translation beside the programs, where the updater
    // looks for it.
    QTranslator translator;
    // The test fails here if the file is missing beside the test program.
    QVERIFY(translator.load(QCoreApplication::applicationDirPath() + QStringLiteral("/update_ch.qm"), QString(),
                            QString(), QString()));
    QCoreApplication::installTranslator(&translator);

    QMainWindow window;
    Ui::CUpgradingWidget ui;
    ui.setupUi(&window);
    const QString title = window.windowTitle();
    const QString label = ui.label->text();
    const QString upgrading = ui.label_upgrading->text();
    const QString percentage = ui.label_ProgressValue->text();
    // These two strings are looked up in the QObject context, so the translation file must carry
    // them there.
    const QString error = QObject::tr("Error");
    const QString contact = QObject::tr("You need to contact our customer service to upgrade!");
    // Every text is read first, and the translator is removed before any comparison, so tests
    // after this one see untranslated texts whatever the comparisons find.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(title, QStringLiteral("Lumacast 升级"));
    QCOMPARE(label, QStringLiteral("Lumacast 安装向导"));
    QCOMPARE(upgrading, QStringLiteral("正在升级，请稍候…"));
    QCOMPARE(percentage, QStringLiteral("0%"));
    QCOMPARE(error, QStringLiteral("错误"));
    QCOMPARE(contact, QStringLiteral("请联系我们的客服人员完成升级！"));
}

int main(int argc, char **argv)
{
    // The web view shares OpenGL contexts with the application; this has to be
    // said before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestUpgradingForm test;
    // Records this file's source path so the test can find data files relative to its source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_upgradingform.moc"
