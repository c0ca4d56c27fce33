// The console on a real X display, framed by a window manager or not: its frame
// fits in the screen's available area, so the bottom of the console stays visible.

#include <QScreen>
#include <QtTest>
#include <QtWidgets>

#include "app/UFrmRavelin.h"
#include "support/test_support.h"

using namespace ravelin;

class TestConsoleScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        testing::isolateSettings(QStringLiteral("console-screen"));
        qputenv("RAVELIN_MESSAGES", "log");
    }

    void frameFitsTheAvailableArea() {
        const bool framed = qEnvironmentVariable("RAVELIN_TEST_WM") == QLatin1String("openbox");
        engine::Engine engine;
        TFrmRavelin console(engine);
        console.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console));
        if (framed) // the window manager adds a title bar
            QTRY_VERIFY_WITH_TIMEOUT(console.frameGeometry().top() < console.geometry().top(), 5000);
        const QRect available = console.screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(available.contains(console.frameGeometry()),
                                  qPrintable(QStringLiteral("frame %1,%2 %3x%4 in %5x%6")
                                                 .arg(console.frameGeometry().x())
                                                 .arg(console.frameGeometry().y())
                                                 .arg(console.frameGeometry().width())
                                                 .arg(console.frameGeometry().height())
                                                 .arg(available.width())
                                                 .arg(available.height())),
                                  5000);
        // The lowest controls of the console lie inside its client area, on the screen.
        QWidget* client = console.centralWidget();
        for (const char* name : {"Writer4", "BtClean", "PanelFiles"}) {
            auto* control = console.findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY(control);
            const QRect on_screen(control->mapToGlobal(QPoint(0, 0)), control->size());
            QVERIFY2(available.contains(on_screen), name);
            QVERIFY2(client->rect().contains(QRect(control->mapTo(client, QPoint(0, 0)), control->size())),
                     name);
        }
    }
};

QTEST_MAIN(TestConsoleScreen)
#include "test_console_screen.moc"
