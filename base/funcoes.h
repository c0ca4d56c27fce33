#pragma once
// Shared routines of the console: the settings store and the time and number texts.
//
// All functions run on the UI thread. The settings store keeps one flat set of
// named text values per user (QSettings, INI format, "Brackwell/RAVELIN-2021"),
// names matched without regard to case; every call goes to the store at once.

#include <QString>
#include <QTime>

namespace ravelin {

// mode "ler": the value of `name`, or `value` (the caller's default) when there is
// none; a read never creates a value. Any other mode stores `value` under `name`
// (under the spelling the name already has, if any) and returns "OK".
QString acessaConfig(const QString& mode, const QString& name, const QString& value);

// Readers with the value forms of the settings store.
// Booleans: a number is true when not zero; otherwise "true"/"false" in any case;
// anything else (empty text included) gives the default.
bool configBool(const QString& name, bool default_value);
// Integers: decimal text; anything else gives the default.
int configInt(const QString& name, int default_value);
// Parses the same forms as the readers above, from a text already read.
bool parseConfigBool(const QString& text, bool default_value);
int parseConfigInt(const QString& text, int default_value);
// Numbers: decimal text with the workstation's separator; anything else gives the default.
double parseConfigNumber(const QString& text, double default_value);
// Booleans are written as "-1" and "0".
QString configBoolText(bool value);

// Seconds as time code at 30 frames/s: "hh:mm:ss:ff", each part at least two digits,
// negative parts with their sign, no carry from frames into seconds.
QString SecondsToTimeCode(double seconds);

// A time of day in the workstation's long time format, without a time zone
// (00:23:15 on a 24-hour workstation, 12:23:15 AM on a 12-hour one).
QString LongTimeText(const QTime& time);
// A decimal number with "." or "," as separator, whatever the workstation uses;
// 0 for anything that cannot be read.
double ParseDecimalText(const QString& text);
// The general decimal form the console shows numbers in (up to 15 significant
// digits, the workstation's decimal separator, no grouping); empty for NaN.
QString FormatDecimal(double value);

// Rounds to the nearest integer, halves to even, clamped to [low, high]; NaN gives
// `low` clamped at 0, infinities the nearest bound. Never undefined behaviour.
int roundToRange(double value, int low, int high);

// The application folder with a trailing "/": RAVELIN_HOME when set, otherwise the
// executable's folder, or the user's data folder when installed (install_paths.h).
QString applicationFolder();
// "~/" and "~/Storage" stand in for the drive-rooted defaults of the settings.
QString homeFolder();

} // namespace ravelin
