/*
 * Tests NcFramelessHelper and EdgeHit on real top-level windows under the test's X server. Most
 * cases show a 300 x 200 window at (100, 100), attach a helper and drive it with the MouseInput
 * calls hover, moveTo, press, release, drag and leave. They then read back the cursor shape, the
 * geometry, the window flags or the QRubberBand widgets the helper made. The border width is one
 * value for the whole process, so init() sets it back to 5 before every case.
 */
#include "tests/support/mouseinput.h"
#include "ui/edgehit.h"
#include "ui/ncframelesshelper.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRubberBand>
#include <QtTest>

#include <memory>

using namespace MouseInput;

namespace {

// Every window starts here; there is no window manager under the test's X
// server, so a window's frame geometry is its geometry.
const QRect startGeometry(100, 100, 300, 200);

// The hints attachTo() adds to a window's own flags. The attach cases check that detaching, or
// destroying the helper, gives back exactly the flags from before.
const Qt::WindowFlags attachedHints =
    Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint;

// Lists the set flags by name in the fixed order of this table. Each expected list in
// edgeTest_data must keep that order: a top-left hit reads edges, left, top, top-left.
QStringList hitNames(const EdgeHit &hit)
{
    QStringList names;
    const std::pair<bool, const char *> flags[] = {
        {hit.onEdges, "edges"},          {hit.onLeftEdge, "left"},
        {hit.onRightEdge, "right"},      {hit.onTopEdge, "top"},
        {hit.onBottomEdge, "bottom"},    {hit.onTopLeftEdge, "top-left"},
        {hit.onBottomLeftEdge, "bottom-left"}, {hit.onTopRightEdge, "top-right"},
        {hit.onBottomRightEdge, "bottom-right"},
    };
    for (const auto &flag : flags) {
        if (flag.first)
            names << QLatin1String(flag.second);
    }
    return names;
}

// Counts the mouse events that reach the widget itself.
class CountingWidget : public QWidget
{
public:
    // Counts press, move and release alike. dragMoves expects all five of its events here, which
    // shows the helper's filter lets them through.
    int mouseEvents = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++mouseEvents; }
    void mouseMoveEvent(QMouseEvent *) override { ++mouseEvents; }
    void mouseReleaseEvent(QMouseEvent *) override { ++mouseEvents; }
};

// The geometry is set before show() so the window appears at startGeometry. Returns null when the
// window is not exposed in time, and each caller checks with QVERIFY before use.
std::unique_ptr<CountingWidget> shownWindow()
{
    auto window = std::make_unique<CountingWidget>();
    window->setGeometry(startGeometry);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

// A window's default cursor is the arrow: unsetCursor() goes back to it.
const int defaultCursor = Qt::ArrowCursor;

// Shapes are compared as int, so Qt::CursorShape values and defaultCursor share one type in the
// data columns.
int cursorShape(const QWidget *widget)
{
    return widget->cursor().shape();
}

// Searches every top-level widget of the application. A count therefore also takes in any band
// still alive from an earlier case, and a count of 0 means no earlier helper left one behind.
QList<QRubberBand *> rubberBands()
{
    QList<QRubberBand *> bands;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *band = qobject_cast<QRubberBand *>(widget))
            bands << band;
    }
    return bands;
}

} // namespace

class TestFramelessHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void edgeTest_data();
    void edgeTest();
    void borderWidthIsProcessWide();
    void hoverCursor_data();
    void hoverCursor();
    void cursorFollowsTheMouse();
    void noResizeCursorWhenMaximised_data();
    void noResizeCursorWhenMaximised();
    void dragMoves();
    void dragResizes_data();
    void dragResizes();
    void edgeDragMovesWhenNotResizable();
    void insideDragDoesNothingWhenNotMovable();
    void otherButtonsAreIgnored();
    void rubberBandOnMove();
    void rubberBandOnResize();
    void rubberBandsFollowTheOptions();
    void attachAndDetach_data();
    void attachAndDetach();
    void destructionRestoresEveryWidget();
    void attachingTwiceAndDetachingAStrangerDoNothing();
    void destroyedWidgetIsForgotten();
    void helperOwnedByItsWindow();
};

void TestFramelessHelper::init()
{
    // Runs before every case. borderWidthIsProcessWide sets the width to 10; without this reset,
    // the later edge and cursor expectations written for 5 px would shift.
    NcFramelessHelper::setBorderWidth(5);
}

void TestFramelessHelper::edgeTest_data()
{
    QTest::addColumn<int>("borderWidth");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QStringList>("expected");

    const QStringList none;
    const QStringList left = {QStringLiteral("edges"), QStringLiteral("left")};
    const QStringList right = {QStringLiteral("edges"), QStringLiteral("right")};
    const QStringList top = {QStringLiteral("edges"), QStringLiteral("top")};
    const QStringList bottom = {QStringLiteral("edges"), QStringLiteral("bottom")};
    // The frame is 300 x 200 at (100, 100): columns 100 to 399, rows 100 to 299.
    QTest::newRow("left frame edge") << 5 << QPoint(100, 200) << left;
    // With width 5 the left band covers columns 100 to 105, both ends included. So 6 px in, at
    // 106, is inside the window and misses, and 99 is outside it.
    QTest::newRow("5 px inside the left edge") << 5 << QPoint(105, 200) << left;
    QTest::newRow("6 px inside the left edge") << 5 << QPoint(106, 200) << none;
    QTest::newRow("left of the frame") << 5 << QPoint(99, 200) << none;
    // The right band is measured from one px past the right-most column, so with width 5 it covers
    // columns 395 to 400: 400 still hits and 401 does not. The bottom works the same way, over
    // rows 295 to 300.
    QTest::newRow("right-most column") << 5 << QPoint(399, 200) << right;
    QTest::newRow("one px beyond the right-most column") << 5 << QPoint(400, 200) << right;
    QTest::newRow("two px beyond the right-most column") << 5 << QPoint(401, 200) << none;
    QTest::newRow("5 px inside the right edge") << 5 << QPoint(395, 200) << right;
    QTest::newRow("6 px inside the right edge") << 5 << QPoint(394, 200) << none;
    QTest::newRow("5 px inside the top edge") << 5 << QPoint(200, 105) << top;
    QTest::newRow("6 px inside the top edge") << 5 << QPoint(200, 106) << none;
    QTest::newRow("one px below the bottom row") << 5 << QPoint(200, 300) << bottom;
    QTest::newRow("two px below the bottom row") << 5 << QPoint(200, 301) << none;
    QTest::newRow("5 px inside the bottom edge") << 5 << QPoint(200, 295) << bottom;
    QTest::newRow("6 px inside the bottom edge") << 5 << QPoint(200, 294) << none;
    // A corner sets the flags of both its edges as well as its own, so its list has four names.
    QTest::newRow("top-left corner")
        << 5 << QPoint(100, 100)
        << QStringList({QStringLiteral("edges"), QStringLiteral("left"), QStringLiteral("top"),
                        QStringLiteral("top-left")});
    QTest::newRow("bottom-left corner")
        << 5 << QPoint(105, 295)
        << QStringList({QStringLiteral("edges"), QStringLiteral("left"), QStringLiteral("bottom"),
                        QStringLiteral("bottom-left")});
    QTest::newRow("top-right corner")
        << 5 << QPoint(400, 105)
        << QStringList({QStringLiteral("edges"), QStringLiteral("right"), QStringLiteral("top"),
                        QStringLiteral("top-right")});
    QTest::newRow("bottom-right corner")
        << 5 << QPoint(400, 300)
        << QStringList({QStringLiteral("edges"), QStringLiteral("right"), QStringLiteral("bottom"),
                        QStringLiteral("bottom-right")});
    QTest::newRow("centre") << 5 << QPoint(250, 200) << none;
    QTest::newRow("width 10, 10 px inside the left edge") << 10 << QPoint(110, 200) << left;
    QTest::newRow("width 10, 11 px inside the left edge") << 10 << QPoint(111, 200) << none;
    // With width 0 each band shrinks to one line: column 100 on the left and column 400, one past
    // the frame, on the right. So the right-most column, 399, hits nothing.
    QTest::newRow("width 0, left frame edge") << 0 << QPoint(100, 200) << left;
    QTest::newRow("width 0, right-most column") << 0 << QPoint(399, 200) << none;
    QTest::newRow("width 0, one px beyond the right-most column") << 0 << QPoint(400, 200) << right;
}

void TestFramelessHelper::edgeTest()
{
    QFETCH(int, borderWidth);
    QFETCH(QPoint, point);
    QFETCH(QStringList, expected);

    // EdgeHit::test is checked on startGeometry directly, with no window or helper.
    QCOMPARE(hitNames(EdgeHit::test(startGeometry, point, borderWidth)), expected);
}

void TestFramelessHelper::borderWidthIsProcessWide()
{
    QCOMPARE(NcFramelessHelper::borderWidth(), 5);
    NcFramelessHelper other;
    // setBorderWidth is static, so calling it through this instance changes the width every helper
    // uses. The -1 that follows is refused and the width stays 10.
    other.setBorderWidth(10);
    other.setBorderWidth(-1);
    QCOMPARE(NcFramelessHelper::borderWidth(), 10);

    const auto window = shownWindow();
    QVERIFY(window);
    // A second helper made after the change sees 10. x = 108 is 8 px inside the left edge, a hit
    // only for widths of 8 or more, so the horizontal resize cursor shows the shared value.
    NcFramelessHelper helper;
    helper.attachTo(window.get());
    hover(window.get(), QPoint(108, 200));
    QCOMPARE(cursorShape(window.get()), int(Qt::SizeHorCursor));
}

void TestFramelessHelper::hoverCursor_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<bool>("byMouseMove");
    QTest::addColumn<int>("expected");

    // Left and right edges give SizeHorCursor and top and bottom give SizeVerCursor. The diagonal
    // from top-left to bottom-right gives SizeFDiagCursor, and the other diagonal SizeBDiagCursor.
    QTest::newRow("5 px inside the left edge") << QPoint(105, 200) << true << false << int(Qt::SizeHorCursor);
    QTest::newRow("6 px inside the left edge") << QPoint(106, 200) << true << false << defaultCursor;
    QTest::newRow("one px beyond the right-most column")
        << QPoint(400, 200) << true << false << int(Qt::SizeHorCursor);
    QTest::newRow("top edge") << QPoint(200, 103) << true << false << int(Qt::SizeVerCursor);
    QTest::newRow("bottom edge") << QPoint(200, 297) << true << false << int(Qt::SizeVerCursor);
    QTest::newRow("top-left corner") << QPoint(102, 102) << true << false << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-right corner") << QPoint(398, 298) << true << false << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right corner") << QPoint(398, 102) << true << false << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-left corner") << QPoint(102, 298) << true << false << int(Qt::SizeBDiagCursor);
    QTest::newRow("inside") << QPoint(200, 200) << true << false << defaultCursor;
    QTest::newRow("mouse move over the left edge") << QPoint(102, 200) << true << true << int(Qt::SizeHorCursor);
    // With resizing off, no edge changes the cursor, whether the point arrives as a hover event or
    // as a mouse move with no button.
    QTest::newRow("resizing off") << QPoint(102, 200) << false << false << defaultCursor;
    QTest::newRow("resizing off, mouse move") << QPoint(102, 200) << false << true << defaultCursor;
}

void TestFramelessHelper::hoverCursor()
{
    QFETCH(QPoint, point);
    QFETCH(bool, resizable);
    QFETCH(bool, byMouseMove);
    QFETCH(int, expected);

    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.setResizable(resizable);
    helper.attachTo(window.get());
    // byMouseMove sends a buttonless mouse move instead of a hover event, so both kinds of input
    // are covered.
    if (byMouseMove)
        moveTo(window.get(), point, Qt::NoButton);
    else
        hover(window.get(), point);
    QCOMPARE(cursorShape(window.get()), expected);
}

void TestFramelessHelper::cursorFollowsTheMouse()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.attachTo(window.get());

    hover(window.get(), QPoint(102, 200));
    QCOMPARE(cursorShape(window.get()), int(Qt::SizeHorCursor));
    hover(window.get(), QPoint(200, 200));
    QCOMPARE(cursorShape(window.get()), defaultCursor);

    hover(window.get(), QPoint(200, 102));
    // Leaving the window with no button held restores the arrow, even though the last point was on
    // the top edge.
    leave(window.get());
    QCOMPARE(cursorShape(window.get()), defaultCursor);

    // While the button is down the resize cursor stays, even outside.
    hover(window.get(), QPoint(200, 102));
    press(window.get(), QPoint(200, 102));
    leave(window.get());
    QCOMPARE(cursorShape(window.get()), int(Qt::SizeVerCursor));
    release(window.get(), QPoint(200, 102));
}

void TestFramelessHelper::noResizeCursorWhenMaximised_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    QTest::newRow("maximised") << Qt::WindowMaximized;
    QTest::newRow("full screen") << Qt::WindowFullScreen;
}

void TestFramelessHelper::noResizeCursorWhenMaximised()
{
    QFETCH(Qt::WindowState, state);

    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.attachTo(window.get());
    hover(window.get(), QPoint(102, 200));
    QCOMPARE(cursorShape(window.get()), int(Qt::SizeHorCursor));

    // The frame is read again after the state change, since a maximised or full-screen window may
    // have a new geometry. Both points tested lie on edges by EdgeHit's rules, so the arrow there
    // shows that the state alone turns the resize cursor off.
    window->setWindowState(state);
    const QRect frame = window->frameGeometry();
    hover(window.get(), frame.topLeft() + QPoint(2, frame.height() / 2));
    QCOMPARE(cursorShape(window.get()), defaultCursor);
    hover(window.get(), frame.topLeft());
    QCOMPARE(cursorShape(window.get()), defaultCursor);
}

void TestFramelessHelper::dragMoves()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.attachTo(window.get());

    // The window moves by the mouse's offset from the press point. Going from (200, 200) to (260,
    // 240) shifts it by (60, 40) to (160, 140). Then (150, 150) is (-50, -50) from the press, so
    // the window is at (50, 50).
    press(window.get(), QPoint(200, 200));
    moveTo(window.get(), QPoint(260, 240));
    QCOMPARE(window->geometry(), QRect(160, 140, 300, 200));
    moveTo(window.get(), QPoint(150, 150));
    QCOMPARE(window->geometry(), QRect(50, 50, 300, 200));
    release(window.get(), QPoint(150, 150));

    // After the release, a buttonless move no longer drags. The five events counted below are the
    // press, two moves, the release and this move.
    moveTo(window.get(), QPoint(300, 300), Qt::NoButton);
    QCOMPARE(window->geometry(), QRect(50, 50, 300, 200));
    // The helper only watches: the window received every event itself.
    QCOMPARE(window->mouseEvents, 5);
}

void TestFramelessHelper::dragResizes_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QList<QPoint>>("path");
    QTest::addColumn<QRect>("expected");

    // The window spans (100, 100) to (399, 299) and is at least 200 x 150.
    QTest::newRow("top-left corner moves two edges")
        << QPoint(100, 100) << QList<QPoint>{{80, 70}} << QRect(QPoint(80, 70), QPoint(399, 299));
    // A dragged edge takes the mouse's coordinate itself, not the coordinate plus the press
    // offset. The bottom-right corner, pressed at (400, 300) one past the frame and dragged to
    // (420, 330), ends with its bottom-right exactly at (420, 330).
    QTest::newRow("bottom-right corner moves two edges")
        << QPoint(400, 300) << QList<QPoint>{{420, 330}} << QRect(QPoint(100, 100), QPoint(420, 330));
    QTest::newRow("top-right corner moves two edges")
        << QPoint(398, 102) << QList<QPoint>{{430, 90}} << QRect(QPoint(100, 90), QPoint(430, 299));
    QTest::newRow("bottom-left corner moves two edges")
        << QPoint(102, 298) << QList<QPoint>{{90, 320}} << QRect(QPoint(90, 100), QPoint(399, 320));
    // Likewise, the left edge pressed at x = 102 and dragged to 60 ends at 60, not 58. The
    // vertical part of the move is ignored for a side edge.
    QTest::newRow("left edge moves only the left edge")
        << QPoint(102, 200) << QList<QPoint>{{60, 250}} << QRect(QPoint(60, 100), QPoint(399, 299));
    QTest::newRow("right edge moves only the right edge")
        << QPoint(398, 200) << QList<QPoint>{{450, 150}} << QRect(QPoint(100, 100), QPoint(450, 299));
    QTest::newRow("top edge moves only the top edge")
        << QPoint(200, 102) << QList<QPoint>{{250, 50}} << QRect(QPoint(100, 50), QPoint(399, 299));
    QTest::newRow("bottom edge moves only the bottom edge")
        << QPoint(200, 298) << QList<QPoint>{{150, 340}} << QRect(QPoint(100, 100), QPoint(399, 340));
    // A step that would break the minimum is dropped, not clamped. Moving the left edge to 150
    // leaves width 250; moving it to 260 would leave 140, below 200. So the left edge stays at 150
    // rather than stopping at 200.
    QTest::newRow("left edge stops at the minimum width")
        << QPoint(102, 200) << QList<QPoint>{{150, 200}, {260, 200}} << QRect(QPoint(150, 100), QPoint(399, 299));
    // Moving the right edge to 350 gives width 251; moving it to 250 would give 151, so that step
    // is dropped.
    QTest::newRow("right edge stops at the minimum width")
        << QPoint(398, 200) << QList<QPoint>{{350, 200}, {250, 200}} << QRect(QPoint(100, 100), QPoint(350, 299));
    // Moving the top to 130 leaves height 170, while 200 would leave 100. On the next row, moving
    // the bottom to 280 leaves 181, while 220 would leave 121. In both rows the second step is
    // dropped.
    QTest::newRow("top edge stops at the minimum height")
        << QPoint(200, 102) << QList<QPoint>{{200, 130}, {200, 200}} << QRect(QPoint(100, 130), QPoint(399, 299));
    QTest::newRow("bottom edge stops at the minimum height")
        << QPoint(200, 298) << QList<QPoint>{{200, 280}, {200, 220}} << QRect(QPoint(100, 100), QPoint(399, 280));
    // Going from (100, 100) to (350, 260) would make the window 50 x 40, so the only step is
    // dropped and nothing changes.
    QTest::newRow("corner stops at the minimum size")
        << QPoint(100, 100) << QList<QPoint>{{350, 260}} << startGeometry;
    // The top edge alone would be a valid move; a rectangle turned inside out
    // is dropped whole.
    QTest::newRow("corner dragged past the opposite edge changes nothing")
        << QPoint(100, 100) << QList<QPoint>{{450, 120}} << startGeometry;
}

void TestFramelessHelper::dragResizes()
{
    QFETCH(QPoint, from);
    QFETCH(QList<QPoint>, path);
    QFETCH(QRect, expected);

    const auto window = shownWindow();
    QVERIFY(window);
    // Gives the minimum-size rows their limit of 200 x 150.
    window->setMinimumSize(200, 150);
    NcFramelessHelper helper;
    helper.attachTo(window.get());

    drag(window.get(), from, path);
    QCOMPARE(window->frameGeometry(), expected);
}

void TestFramelessHelper::edgeDragMovesWhenNotResizable()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.setResizable(false);
    helper.attachTo(window.get());

    // With resizing off, a press on the top-left corner moves the window instead. Going from (100,
    // 100) to (150, 130) shifts it by (50, 30).
    drag(window.get(), QPoint(100, 100), {QPoint(150, 130)});
    QCOMPARE(window->geometry(), QRect(150, 130, 300, 200));
}

void TestFramelessHelper::insideDragDoesNothingWhenNotMovable()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.setMovable(false);
    helper.attachTo(window.get());

    // With moving off, a drag from inside leaves the window where it was.
    drag(window.get(), QPoint(200, 200), {QPoint(260, 240)});
    QCOMPARE(window->geometry(), startGeometry);
    // Edges still resize.
    drag(window.get(), QPoint(398, 200), {QPoint(420, 240)});
    // The right edge follows the mouse to 420, and the y change of 40 leaves a side edge alone.
    QCOMPARE(window->geometry(), QRect(QPoint(100, 100), QPoint(420, 299)));
}

void TestFramelessHelper::otherButtonsAreIgnored()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    helper.attachTo(window.get());

    // A press and move with the right button inside the window do not start a move.
    press(window.get(), QPoint(200, 200), Qt::RightButton);
    moveTo(window.get(), QPoint(260, 240), Qt::RightButton);
    QCOMPARE(window->geometry(), startGeometry);
    release(window.get(), QPoint(260, 240), Qt::RightButton);

    // Releasing another button does not end a left-button drag.
    press(window.get(), QPoint(200, 200));
    release(window.get(), QPoint(200, 200), Qt::RightButton);
    moveTo(window.get(), QPoint(210, 220));
    // The left-button drag goes on after the right button's release: (200, 200) to (210, 220)
    // moves the window by (10, 20).
    QCOMPARE(window->geometry(), QRect(110, 120, 300, 200));
    release(window.get(), QPoint(210, 220));
}

void TestFramelessHelper::rubberBandOnMove()
{
    const auto window = shownWindow();
    QVERIFY(window);
    NcFramelessHelper helper;
    // The option is set before attaching, and attaching then creates exactly one band for the
    // window, hidden until a drag.
    helper.setRubberBandOnMove(true);
    helper.attachTo(window.get());
    QCOMPARE(rubberBands().size(), 1);
    QRubberBand *band = rubberBands().first();
    QCOMPARE(band->shape(), QRubberBand::Rectangle);
    QVERIFY(!band->isVisible());

    // An edge press with rubber band on move only resizes the window itself.
    drag(window.get(), QPoint(398, 200), {QPoint(420, 200)});
    QVERIFY(!band->isVisible());
    QCOMPARE(window->geometry(), QRect(QPoint(100, 100), QPoint(420, 299)));
    // Puts the window back at startGeometry so the move below starts from a known place.
    window->setGeometry(startGeometry);

    press(window.get(), QPoint(200, 200));
    // A press inside shows the band over the window's current geometry. The moves then shift only
    // the band, by the same offset from the press that a direct move would use. The window jumps
    // to the band's place on release.
    QVERIFY(band->isVisible());
    QCOMPARE(band->geometry(), startGeometry);
    moveTo(window.get(), QPoint(250, 230));
    moveTo(window.get(), QPoint(260, 240));
    QCOMPARE(band->geometry(), QRect(160, 140, 300, 200));
    QCOMPARE(window->geometry(), startGeometry);
    release(window.get(), QPoint(260, 240));
    QVERIFY(!band->isVisible());
    QCOMPARE(window->geometry(), QRect(160, 140, 300, 200));
}

void TestFramelessHelper::rubberBandOnResize()
{
    const auto window = shownWindow();
    QVERIFY(window);
    window->setMinimumSize(200, 150);
    NcFramelessHelper helper;
    helper.setRubberBandOnResize(true);
    helper.attachTo(window.get());
    QCOMPARE(rubberBands().size(), 1);
    QRubberBand *band = rubberBands().first();

    // A press on the left edge shows the band at once.
    press(window.get(), QPoint(102, 200));
    QVERIFY(band->isVisible());
    moveTo(window.get(), QPoint(150, 200));
    // The minimum width holds the band as it would the window.
    moveTo(window.get(), QPoint(300, 200));
    // Moving to 150 leaves width 250; the step to 300 would leave 100 and is dropped, so the band
    // stays where the first step put it. The window is unchanged until the release applies the
    // band's rectangle.
    QCOMPARE(band->geometry(), QRect(QPoint(150, 100), QPoint(399, 299)));
    QCOMPARE(window->geometry(), startGeometry);
    release(window.get(), QPoint(300, 200));
    QVERIFY(!band->isVisible());
    QCOMPARE(window->geometry(), QRect(QPoint(150, 100), QPoint(399, 299)));

    // Moving the window needs no band.
    drag(window.get(), QPoint(250, 200), {QPoint(260, 210)});
    // The move of (10, 10) is applied to the now 250 x 200 window directly, and the band stays
    // hidden.
    QVERIFY(!band->isVisible());
    QCOMPARE(window->geometry(), QRect(QPoint(160, 110), QPoint(409, 309)));
}

void TestFramelessHelper::rubberBandsFollowTheOptions()
{
    // These widgets are never shown, so bands are made and removed whatever a widget's visibility.
    QWidget first;
    QWidget second;
    NcFramelessHelper helper;
    helper.attachTo(&first);
    helper.attachTo(&second);
    QCOMPARE(rubberBands().size(), 0);

    // One band per attached widget exists while either option is on. That makes two here, still
    // two with both options on or only resize on, and none once both are off.
    helper.setRubberBandOnMove(true);
    QVERIFY(helper.rubberBandOnMove());
    QCOMPARE(rubberBands().size(), 2);
    helper.setRubberBandOnResize(true);
    QVERIFY(helper.rubberBandOnResize());
    QCOMPARE(rubberBands().size(), 2);
    helper.setRubberBandOnMove(false);
    QCOMPARE(rubberBands().size(), 2);
    helper.setRubberBandOnResize(false);
    QVERIFY(!helper.rubberBandOnMove());
    QVERIFY(!helper.rubberBandOnResize());
    QCOMPARE(rubberBands().size(), 0);

    helper.setRubberBandOnResize(true);
    // Detaching takes that widget's band with it and leaves the one for the second widget.
    helper.detachFrom(&first);
    QCOMPARE(rubberBands().size(), 1);
}

void TestFramelessHelper::attachAndDetach_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<Qt::WindowFlags>("flags");
    // The rows cover a shown window, a hidden one, and a tool window with other flags. Together
    // they show that attach and detach keep the other flags and the visibility as they were.
    QTest::newRow("shown window") << true << Qt::WindowFlags(Qt::Window);
    QTest::newRow("hidden window") << false << Qt::WindowFlags(Qt::Window);
    QTest::newRow("shown tool window on top")
        << true << Qt::WindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
}

void TestFramelessHelper::attachAndDetach()
{
    QFETCH(bool, visible);
    QFETCH(Qt::WindowFlags, flags);

    QWidget window(nullptr, flags);
    window.setGeometry(startGeometry);
    if (visible) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    const Qt::WindowFlags before = window.windowFlags();

    NcFramelessHelper helper;
    // Moving and resizing are both on by default.
    QVERIFY(helper.isMovable());
    QVERIFY(helper.isResizable());
    helper.attachTo(&window);
    // Attaching ORs attachedHints into the flags and turns on mouse tracking and hover events. The
    // window stays shown or hidden as before.
    QCOMPARE(window.windowFlags(), before | attachedHints);
    QVERIFY(window.hasMouseTracking());
    QVERIFY(window.testAttribute(Qt::WA_Hover));
    QCOMPARE(window.isVisible(), visible);

    helper.detachFrom(&window);
    // Detaching gives back the exact flags from before and turns tracking and hover off. The drag
    // afterwards leaves the window in place, so the helper no longer acts on it.
    QCOMPARE(window.windowFlags(), before);
    QVERIFY(!window.hasMouseTracking());
    QVERIFY(!window.testAttribute(Qt::WA_Hover));
    QCOMPARE(window.isVisible(), visible);
    drag(&window, QPoint(200, 200), {QPoint(260, 240)});
    QCOMPARE(window.geometry(), startGeometry);
}

void TestFramelessHelper::destructionRestoresEveryWidget()
{
    const auto shown = shownWindow();
    QVERIFY(shown);
    QWidget hidden(nullptr, Qt::Tool);
    const Qt::WindowFlags shownFlags = shown->windowFlags();
    const Qt::WindowFlags hiddenFlags = hidden.windowFlags();

    // One helper is attached to a shown window and to a hidden tool window. Destroying it undoes
    // both attachments the way detachFrom() does, and the shown window stays shown.
    auto helper = std::make_unique<NcFramelessHelper>();
    helper->attachTo(shown.get());
    helper->attachTo(&hidden);
    helper.reset();

    QCOMPARE(shown->windowFlags(), shownFlags);
    QCOMPARE(hidden.windowFlags(), hiddenFlags);
    QVERIFY(!shown->hasMouseTracking());
    QVERIFY(!hidden.hasMouseTracking());
    QVERIFY(!shown->testAttribute(Qt::WA_Hover));
    QVERIFY(!hidden.testAttribute(Qt::WA_Hover));
    QVERIFY(shown->isVisible());
    QVERIFY(!hidden.isVisible());
    drag(shown.get(), QPoint(200, 200), {QPoint(260, 240)});
    QCOMPARE(shown->geometry(), startGeometry);
}

void TestFramelessHelper::attachingTwiceAndDetachingAStrangerDoNothing()
{
    const auto window = shownWindow();
    QVERIFY(window);
    const Qt::WindowFlags before = window->windowFlags();
    NcFramelessHelper helper;
    helper.attachTo(window.get());
    // The second attach of the same window changes nothing, so a single detach is enough to
    // restore it.
    helper.attachTo(window.get());
    // One detach undoes the one attachment that took place.
    helper.detachFrom(window.get());
    QCOMPARE(window->windowFlags(), before);
    QVERIFY(!window->hasMouseTracking());

    QWidget stranger(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    stranger.setMouseTracking(true);
    stranger.setGeometry(startGeometry);
    // The helper is made the event filter by hand, without attachTo(). detachFrom() then leaves
    // the widget's flags and mouse tracking alone, and a drag does not move it.
    stranger.installEventFilter(&helper);
    helper.detachFrom(&stranger);
    QCOMPARE(stranger.windowFlags(), Qt::WindowFlags(Qt::Tool | Qt::FramelessWindowHint));
    QVERIFY(stranger.hasMouseTracking());
    // The helper passes on the events of widgets it is not attached to.
    drag(&stranger, QPoint(200, 200), {QPoint(260, 240)});
    QCOMPARE(stranger.geometry(), startGeometry);
}

void TestFramelessHelper::destroyedWidgetIsForgotten()
{
    auto helper = std::make_unique<NcFramelessHelper>();
    // A widget is destroyed while still attached. The helper can then still attach to and drag a
    // new window, and its own destruction later still detaches that window.
    auto gone = std::make_unique<QWidget>();
    helper->attachTo(gone.get());
    gone.reset();

    const auto window = shownWindow();
    QVERIFY(window);
    helper->attachTo(window.get());
    drag(window.get(), QPoint(200, 200), {QPoint(210, 220)});
    QCOMPARE(window->geometry(), QRect(110, 120, 300, 200));
    helper.reset();
    QVERIFY(!window->hasMouseTracking());
}

void TestFramelessHelper::helperOwnedByItsWindow()
{
    auto window = shownWindow();
    QVERIFY(window);
    // The helper is made a child of the window, so deleting the window deletes the helper too,
    // which the QPointer going null shows.
    QPointer<NcFramelessHelper> helper = new NcFramelessHelper(window.get());
    helper->attachTo(window.get());
    drag(window.get(), QPoint(200, 200), {QPoint(210, 220)});
    QCOMPARE(window->geometry(), QRect(110, 120, 300, 200));
    window.reset();
    QVERIFY(helper.isNull());
}

// With Qt Widgets in use, QTEST_MAIN creates the QApplication the windows and rubber bands need.
QTEST_MAIN(TestFramelessHelper)
#include "tst_framelesshelper.moc"
