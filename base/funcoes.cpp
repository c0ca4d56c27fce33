/*
 * Keeps the settings store and the conversions around it: setting texts to and from numbers and
 * booleans, time codes, decimal text in the user's locale, and the program's base folders.
 * Settings live in an INI file of the user, and acessaConfig is the one function here that opens
 * it; the config helpers read through it and pass the text to a parser that takes a default. The
 * parsers do not throw on bad text, whereas a failed write of a setting does.
 */
#include "base/funcoes.h"

#include "base/install_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <limits>

namespace ravelin {

namespace {

// Returns the key as it is spelled in the file. An exact match wins; otherwise the first one that
// differs in case alone is taken, and an empty string means there is none.
QString findKey(const QSettings& settings, const QString& name) {
    if (settings.contains(name)) return name;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return key;
    return QString();
}

// The file can hold access keys and the TURN password, so other accounts get no access to it.
void restrictToOwner(const QString& path) {
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// Mode "ler" reads, with `value` as the result when the setting is missing; a setting stored empty
// comes back empty, not as `value`. Any other mode writes `value` and returns "OK", or throws
// std::runtime_error.
QString acessaConfig(const QString& mode, const QString& name, const QString& value) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brackwell"),
                       QStringLiteral("RAVELIN-2021"));
    const QString key = findKey(settings, name);
    if (mode == QLatin1String("ler")) {
        if (key.isEmpty()) return value;
        const QVariant stored = settings.value(key);
        // A value holding commas comes back as a list from the INI format: join it back.
        if (stored.typeId() == QMetaType::QStringList) return stored.toStringList().join(QLatin1Char(','));
        return stored.toString();
    }
    // Writing under the spelling already in the file avoids a second entry that differs in case
    // alone.
    settings.setValue(key.isEmpty() ? name : key, value);
    // Forces the write now, so that the status below tells whether it reached the file.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw std::runtime_error(
            QStringLiteral("Cannot write the setting %1 to %2").arg(name, settings.fileName()).toStdString());
    restrictToOwner(settings.fileName());
    return QStringLiteral("OK");
}

// Numbers are tried before words, first with a decimal point and then in the user's locale. Any
// number but zero is true, so "-1" and "1" both are.
bool parseConfigBool(const QString& text, bool default_value) {
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (ok) return number != 0.0;
    const double local = QLocale().toDouble(text.trimmed(), &ok);
    if (ok) return local != 0.0;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    return default_value;
}

// The whole text must be a decimal integer that fits an int; "12.5" or "99999999999" gives the
// default.
int parseConfigInt(const QString& text, int default_value) {
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number : default_value;
}

double parseConfigNumber(const QString& text, double default_value) {
    bool ok = false;
    const double number = QLocale().toDouble(text.trimmed(), &ok);
    // The locale can also parse infinity and NaN, which would pass through later range checks
    // badly, so they give the default.
    return ok && std::isfinite(number) ? number : default_value;
}

bool configBool(const QString& name, bool default_value) {
    const QString absent = QStringLiteral("\x01absent");
    const QString text = acessaConfig(QStringLiteral("ler"), name, absent);
    return text == absent ? default_value : parseConfigBool(text, default_value);
}

int configInt(const QString& name, int default_value) {
    return parseConfigInt(acessaConfig(QStringLiteral("ler"), name, QString::number(default_value)),
                          default_value);
}

// parseConfigBool reads both texts back as numbers: -1 is true, 0 is false.
QString configBoolText(bool value) {
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

// Gives hours:minutes:seconds:frames at 30 frames a second, the frame rounded to the nearest.
// 3661.5 splits into 1 h, 1 min and 1 s, and the half second gives 15 frames: "01:01:01:15".
QString SecondsToTimeCode(double x) {
    // Must come before the clamp, which lets NaN through to the integer conversion.
    if (std::isnan(x)) x = 0.0;
    // Truncation must fit in 32 bits; beyond that the time code saturates.
    const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
    x = std::clamp(x, -limit, limit);
    const int32_t s = static_cast<int32_t>(std::trunc(x));
    const int32_t hours = s / 3600;
    const int32_t minutes = s / 60 - hours * 60;
    const int32_t seconds = s - (hours * 3600 + minutes * 60);
    const double fraction = x - std::trunc(x);
    const int32_t frames = static_cast<int32_t>(std::trunc(fraction * 30.0 + 0.5));
    return QString::asprintf("%.2d:%.2d:%.2d:%.2d", hours, minutes, seconds, frames);
}

QString LongTimeText(const QTime& time) {
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Drops the time zone field, a run of "t" standing alone: "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove(zone);
    return QLocale().toString(time, format.trimmed());
}

// The last point or comma is taken as the decimal mark and the other kind as grouping. "1.234,5"
// loses its point, and in a locale with a decimal point "1234,5" then becomes "1234.5". Text that
// does not parse gives 0.
double ParseDecimalText(const QString& text) {
    QString t = text;
    QChar found;
    for (qsizetype i = t.size() - 1; i >= 0; --i) {
        if (t[i] == QLatin1Char('.') || t[i] == QLatin1Char(',')) {
            found = t[i];
            break;
        }
    }
    if (found == QLatin1Char('.'))
        t.remove(QLatin1Char(','));
    else if (found == QLatin1Char(','))
        t.remove(QLatin1Char('.'));
    const QLocale locale;
    const QString separator = locale.decimalPoint();
    if (separator == QLatin1String(",") && found == QLatin1Char('.'))
        t.replace(QLatin1Char('.'), QLatin1Char(','));
    else if (separator == QLatin1String(".") && found == QLatin1Char(','))
        t.replace(QLatin1Char(','), QLatin1Char('.'));
    QLocale strict = locale;
    // A mark still repeated here, as in "1.234.567", must fail rather than be read as grouping.
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = strict.toDouble(t.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

QString FormatDecimal(double value) {
    if (std::isnan(value)) return QString();
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3.
    QString text = QString::number(value, 'g', 15);
    const QString separator = QLocale().decimalPoint();
    if (separator != QLatin1String(".")) text.replace(QLatin1Char('.'), separator);
    return text;
}

// Needs low <= high. The limits are tested before the cast, so a huge or infinite value cannot
// overflow the int. NaN counts as 0, brought into the range. 2.5 gives 2 and 3.5 gives 4.
int roundToRange(double value, int low, int high) {
    if (std::isnan(value)) return std::clamp(0, low, high);
    if (value <= low) return low;
    if (value >= high) return high;
    return static_cast<int>(std::nearbyint(value)); // default rounding: halves to even
}

// RAVELIN_HOME comes first, then the user's data folder for an installed program, created if
// needed, and last the folder of the executable.
QString applicationFolder() {
    QString folder = qEnvironmentVariable("RAVELIN_HOME");
    if (folder.isEmpty() && runningInstalled()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
    }
    if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    // cleanPath drops a trailing slash except on the root, so it is put back here for callers that
    // append a name.
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString homeFolder() {
    QString home = QDir::homePath();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    return home;
}

} // namespace ravelin
