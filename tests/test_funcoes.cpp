// The settings store and the time-code and number texts.

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QtTest>
#include <cmath>
#include <limits>

#include "base/funcoes.h"
#include "support/test_support.h"

using namespace ravelin;

// Runs the settings store, the number and boolean parsers and the text formatters against tables
// of input and expected output. Qt Test calls each _data slot first, then runs the slot of the
// same name once per row, fetching that row's columns by name. The tests share process-wide state:
// the store reached through acessaConfig, the default QLocale and an environment variable. The
// store's tests therefore write a key before reading it back, and the locale is reset between
// runs.
class TestFuncoes : public QObject {
    Q_OBJECT
private slots:
    // The elapsed time of a mark in the workstation's long time format.
    void longTimeText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("marker"); // after the time, with the locale's own space
        QTest::newRow("pt_BR") << QLocale(QLocale::Portuguese, QLocale::Brazil) << "00:23:15"
                               << "";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "00:23:15"
                               << "";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "12:23:15"
                               << "AM";
    }
    void longTimeText() {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QFETCH(QString, marker);
        const QLocale before;
        QLocale::setDefault(locale);
        // The default locale is put back before the checks, because a failing check returns from
        // the function at once and would skip a later restore.
        const QString text = LongTimeText(QTime(0, 23, 15));
        QLocale::setDefault(before);
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        if (marker.isEmpty())
            QCOMPARE(text, expected); // no time zone
        else
            QCOMPARE(text.mid(expected.size()).trimmed().remove(QChar(0x202f)), marker);
    }

    // Qt Test calls this once before the first test slot or row, so it comes ahead of every
    // acessaConfig call here.
    void initTestCase() { testing::isolateSettings(QStringLiteral("funcoes")); }
    // Runs after every test row, passed or failed, so a comma-decimal locale set by one test
    // cannot change how the next one parses or prints.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void absentDiffersFromEmpty() {
        QCOMPARE(acessaConfig("ler", "never_written", "my default"), QString("my default"));
        // Two readers of the same absent name get their own defaults, and a read creates nothing.
        QCOMPARE(acessaConfig("ler", "never_written", "other"), QString("other"));
        // An empty text is a stored value in its own right: the read must not fall back to
        // "default". QString compares null and empty as equal, so this does not tell which of the
        // two comes back.
        QCOMPARE(acessaConfig("escrever", "emptied", ""), QString("OK"));
        QCOMPARE(acessaConfig("ler", "emptied", "default"), QString(""));
    }

    void namesIgnoreCaseAndKeepFirstSpelling() {
        acessaConfig("escrever", "Turn_User", "first");
        QCOMPARE(acessaConfig("ler", "Turn_user", "x"), QString("first"));
        acessaConfig("escrever", "TURN_USER", "second");
        QCOMPARE(acessaConfig("ler", "turn_user", "x"), QString("second"));
        // Reading through acessaConfig cannot show how a name was stored, so the keys are listed
        // directly. The exact list comparison also proves that the second write replaced the value
        // under Turn_User instead of adding a TURN_USER key.
        QSettings raw(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021");
        const QStringList keys = raw.allKeys().filter("turn_user", Qt::CaseInsensitive);
        QCOMPARE(keys, QStringList{"Turn_User"});
    }

    void everyModeButReadWrites_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("escrever") << "escrever";
        QTest::newRow("escreve") << "escreve";
        QTest::newRow("misspelt") << "escrevr";
        QTest::newRow("empty") << "";
    }
    void everyModeButReadWrites() {
        QFETCH(QString, mode);
        // Each mode gets a key of its own, so a value left by an earlier row cannot make a mode
        // that failed to write look as if it had.
        const QString name = "mode_" + QString::number(qHash(mode));
        QCOMPARE(acessaConfig(mode, name, "v-" + mode), QString("OK"));
        QCOMPARE(acessaConfig("ler", name, "default"), "v-" + mode);
    }

    // Each row holds something the INI format treats specially: commas separate list items, a
    // leading @ marks an encoded variant, quotes and equals signs are syntax, and outer blanks are
    // normally trimmed. The rows reuse one key, so each also overwrites the text before it.
    void textsSurviveTheStore_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("commas") << "format=mkv, video=mjpeg, audio=pcm";
        QTest::newRow("at sign") << "@Variant(x)";
        QTest::newRow("quotes and equals") << "signaling_server=\"wss://a:1\" room=B";
        QTest::newRow("accents") << "Configuração";
        QTest::newRow("blanks") << "  padded  ";
    }
    void textsSurviveTheStore() {
        QFETCH(QString, text);
        acessaConfig("escrever", "roundtrip", text);
        QCOMPARE(acessaConfig("ler", "roundtrip", "default"), text);
    }

    void settingsFileIsOwnerOnly() {
        // The write comes first so that there is a file whose permissions can be read.
        acessaConfig("escrever", "anything", "1");
        QSettings raw(QSettings::IniFormat, QSettings::UserScope, "Brackwell", "RAVELIN-2021");
        const auto permissions = QFile::permissions(raw.fileName());
        QVERIFY(permissions & QFileDevice::ReadOwner);
        QVERIFY(!(permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                 QFileDevice::WriteOther)));
    }

    // Numbers count as true when not zero, fractions included, and the words true and false match
    // in any case. Those rows pass a fallback opposite to the expected value, so falling back
    // cannot pass by luck; "yes" is tried with both fallbacks to show that it really yields the
    // fallback.
    void booleanForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("-1") << "-1" << false << true;
        QTest::newRow("0") << "0" << true << false;
        QTest::newRow("1") << "1" << false << true;
        QTest::newRow("2.5") << "2.5" << false << true;
        QTest::newRow("TRUE") << "TRUE" << false << true;
        QTest::newRow("False") << "False" << true << false;
        QTest::newRow("yes gives default") << "yes" << true << true;
        QTest::newRow("yes gives default 2") << "yes" << false << false;
        QTest::newRow("empty gives default") << "" << true << true;
    }
    void booleanForms() {
        QFETCH(QString, text);
        QFETCH(bool, fallback);
        QFETCH(bool, expected);
        acessaConfig("escrever", "flag", text);
        QCOMPARE(configBool("flag", fallback), expected);
        QCOMPARE(configBool("flag_absent", fallback), fallback);
    }

    void integerAndNumberForms() {
        QCOMPARE(parseConfigInt("3", 9), 3);
        QCOMPARE(parseConfigInt("-2", 9), -2);
        // A fraction is refused as a whole, giving the fallback 9, and is not cut down to 2.
        QCOMPARE(parseConfigInt("2.5", 9), 9);
        QCOMPARE(parseConfigInt("", 9), 9);
        QCOMPARE(parseConfigInt("abc", 9), 9);
        QCOMPARE(parseConfigNumber("-2.0", 7.0), -2.0);
        QCOMPARE(parseConfigNumber("x", 5.0), 5.0);
        // The comma is the decimal sign in this locale, which the next check relies on.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        QCOMPARE(parseConfigNumber("-2,5", 7.0), -2.5);
    }

    // The last field counts frames at 30 per second: 3725.5 s is 1 h, 2 min, 5 s and 0.5 * 30 = 15
    // frames. For 59.99, 0.99 * 30 = 29.7 rounds to 30 and is not carried into the seconds.
    // Negative times carry the sign on each non-zero field. Infinity stops at 2147483647 s, the
    // largest 32-bit int, which is 596523 h 14 min 7 s.
    void timeCode_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "00:00:00:00";
        QTest::newRow("hour minutes half") << 3725.5 << "01:02:05:15";
        QTest::newRow("frames 30 without carry") << 59.99 << "00:00:59:30";
        QTest::newRow("hours past 99") << 360000.0 << "100:00:00:00";
        QTest::newRow("negative") << -1.25 << "00:00:-01:-07";
        QTest::newRow("negative minutes") << -61.5 << "00:-01:-01:-14";
        QTest::newRow("seven seconds") << 7.0 << "00:00:07:00";
        QTest::newRow("NaN is zero") << std::nan("") << "00:00:00:00";
        QTest::newRow("infinite saturates") << std::numeric_limits<double>::infinity() << "596523:14:07:00";
    }
    void timeCode() {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(SecondsToTimeCode(seconds), expected);
    }

    void decimalText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // Both locales get the same expectations, since the result must not depend on the
        // workstation. When both signs occur, the later one is the decimal separator: "1.234,5"
        // and "1,234.5" both give 1234.5. A repeated sign, as in "1.2.3", gives 0.
        for (const char* loc : {"pt_BR", "en_US"}) {
            const QString l = QString::fromLatin1(loc);
            QTest::addRow("%s point", loc) << l << "12.5" << 12.5;
            QTest::addRow("%s comma", loc) << l << "12,5" << 12.5;
            QTest::addRow("%s grouped comma", loc) << l << "1.234,5" << 1234.5;
            QTest::addRow("%s grouped point", loc) << l << "1,234.5" << 1234.5;
            QTest::addRow("%s empty", loc) << l << "" << 0.0;
            QTest::addRow("%s letters", loc) << l << "abc" << 0.0;
            QTest::addRow("%s negative", loc) << l << "-3.75" << -3.75;
            QTest::addRow("%s trailing separator", loc) << l << "12," << 12.0;
            QTest::addRow("%s two separators left", loc) << l << "1.2.3" << 0.0;
            QTest::addRow("%s integer", loc) << l << "42" << 42.0;
        }
    }
    void decimalText() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QFETCH(double, expected);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(ParseDecimalText(text), expected);
    }

    // The output has no thousands separator, so 1234.5 becomes "1234,5". The sum 0.1 + 0.2 is
    // slightly above 0.3 in binary and must still print as "0.3", and NaN gives an empty text.
    void decimalFormatUsesWorkstationSeparator() {
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        QCOMPARE(FormatDecimal(12.5), QString("12,5"));
        QCOMPARE(FormatDecimal(1234.5), QString("1234,5"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(FormatDecimal(19.5), QString("19.5"));
        QCOMPARE(FormatDecimal(0.1 + 0.2), QString("0.3"));
        QCOMPARE(FormatDecimal(std::nan("")), QString());
    }

    // Ties go to the even neighbour, so 0.5 gives 0 and 1.5 gives 2. Infinities and 1e300 must end
    // at the range's limits; converting such values straight to int is undefined in C++.
    void roundingIsDefinedEverywhere_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("half to even down") << 0.5 << 0;
        QTest::newRow("half to even up") << 1.5 << 2;
        QTest::newRow("NaN") << std::nan("") << 0;
        QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << 1000;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << 0;
        QTest::newRow("huge") << 1e300 << 1000;
    }
    void roundingIsDefinedEverywhere() {
        QFETCH(double, value);
        QFETCH(int, expected);
        QCOMPARE(roundToRange(value, 0, 1000), expected);
    }

    void applicationFolderFollowsEnvironment() {
        qputenv("RAVELIN_HOME", "/tmp/some/place/");
        QCOMPARE(applicationFolder(), QString("/tmp/some/place/"));
        // The second value is set in the same process, so a folder remembered from the first call
        // would fail here. It also lacks the final slash, which the result must have exactly once
        // in both cases.
        qputenv("RAVELIN_HOME", "/tmp/other");
        QCOMPARE(applicationFolder(), QString("/tmp/other/"));
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFuncoes)
#include "test_funcoes.moc"
