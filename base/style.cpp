/*
 * Gives the whole application one dark look: the Fusion style, then a palette, then a style sheet
 * for borders, hover and checked states and indicators. Apart from that it computes contrast
 * ratios from relative luminance, and readableTextOn() uses them to choose between black and
 * white.
 */
#include "base/style.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <cmath>

namespace ravelin {

namespace {
// Makes one sRGB channel (0 to 255) linear: a straight piece near black, a power curve above it.
// 10 gives 0.0392 / 12.92, about 0.003; 255 gives 1.
double channelLuminance(int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The weights add up to 1, so black gives 0 and white 1.
double luminance(const QColor& color) {
    return 0.2126 * channelLuminance(color.red()) + 0.7152 * channelLuminance(color.green()) +
           0.0722 * channelLuminance(color.blue());
}
// fromRgb() ignores the alpha byte, which the style constants leave at zero: 0xa8b2bc becomes
// "#a8b2bc".
QString hex(QRgb rgb) {
    return QColor::fromRgb(rgb).name();
}
} // namespace

// The lighter colour goes on top, so the order of the arguments does not matter. Black and white
// give 1.05 / 0.05 = 21, equal colours 1.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A tie goes to black. Mid grey (128) has about 5.3 against black and 3.9 against white, so it
// gets black text.
QColor readableTextOn(const QColor& background) {
    return contrastRatio(background, Qt::black) >= contrastRatio(background, Qt::white) ? QColor(Qt::black)
                                                                                        : QColor(Qt::white);
}

bool applyVisualStyle(QApplication& app, const char* name) {
    // Both refusals come before the first change to the application, so false leaves its look
    // untouched.
    if (QString::fromLatin1(name) != QLatin1String("Charcoal Dark Slate")) return false;
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) return false;
    app.setStyle(fusion);
    QPalette p;
    const QColor charcoal(0x26, 0x2a, 0x2e), slate(0x33, 0x39, 0x40), text(0xe2, 0xe6, 0xea),
        accent(0x3d, 0x8e, 0xc9);
    p.setColor(QPalette::Window, charcoal);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x21));
    p.setColor(QPalette::AlternateBase, slate);
    p.setColor(QPalette::ToolTipBase, slate);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, slate);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    // setColor() without a group fills all groups, so the disabled colours must follow the general
    // ones or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7a, 0x80, 0x86));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7a, 0x80, 0x86));
    app.setPalette(p);
    // The markers are filled by number and may repeat: %1 rim, %2 unchecked inside, %3 checked
    // fill, %4 mark.
    app.setStyleSheet(
        QStringLiteral(
            "QPushButton { border: 1px solid #4a525a; border-radius: 3px; padding: 2px 6px; background: "
            "#333940; "
            "}"
            "QPushButton:hover { background: #3c434b; }"
            "QPushButton:checked { background: #3d8ec9; color: white; border-color: #5aa8e0; }"
            "QPushButton:disabled { color: #7a8086; }"
            "QGroupBox { border: 1px solid #4a525a; border-radius: 4px; margin-top: 8px; }"
            "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 3px; }"
            "QHeaderView::section { background: #333940; color: #e2e6ea; border: 1px solid #262a2e; }"
            // Radio buttons and check boxes readable in a dark room: a light rim in both
            // states, a filled accent with a white mark when chosen.
            "QRadioButton::indicator, QCheckBox::indicator { width: 14px; height: 14px;"
            " border: 2px solid %1; background: %2; }"
            "QRadioButton::indicator { border-radius: 9px; }"
            "QCheckBox::indicator { border-radius: 3px; }"
            "QRadioButton::indicator:checked, QCheckBox::indicator:checked { border-color: %1;"
            " background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
            " stop:0 %4, stop:0.35 %4, stop:0.45 %3, stop:1 %3); }"
            "QRadioButton::indicator:disabled, QCheckBox::indicator:disabled { border-color: #5a626a; }")
            .arg(hex(style::kIndicatorBorder), hex(style::kIndicatorBase), hex(style::kIndicatorChecked),
                 hex(style::kIndicatorMark)));
    return true;
}

} // namespace ravelin
