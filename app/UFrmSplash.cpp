/*
 * Sets up a frameless splash window that stays on top, with a picture, a product name and a
 * version line, centred on the primary screen. The constructor takes the picture from logo.bmp
 * when that file loads and otherwise paints one with builtInPicture(). It also installs the window
 * as event filter on the picture label, which is how a left click there closes the splash. The
 * constructor does not show the window; its creator does that.
 */
#include "app/UFrmSplash.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

namespace ravelin {

namespace {
constexpr int kWidth = 520;
// The picture leaves (520 - 500) / 2 = 10 pixels on each side and covers y 10 to 290; the labels
// placed at 298 and 330 depend on these sizes.
constexpr int kPictureWidth = 500;
constexpr int kPictureHeight = 280;
constexpr int kHeight = 360;
} // namespace

TFrmSplash::TFrmSplash(const QString& application_folder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("FrmSplash"));
    setFixedSize(kWidth, kHeight);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);
    // With the palette set above, this makes the window fill itself black without relying on the
    // style sheet's background rule.
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QWidget#FrmSplash { background: black; }"
                                 "QLabel#LblProduct { color: white; font-size: 22px; font-weight: bold;"
                                 " letter-spacing: 6px; }"
                                 "QLabel#LblVersion { color: #9aa3ab; font-size: 12px; }"));

    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("ImageLogo"));
    picture_->setGeometry((kWidth - kPictureWidth) / 2, 10, kPictureWidth, kPictureHeight);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setCursor(Qt::PointingHandCursor);
    picture_->installEventFilter(this);

    // The folder is joined without a separator, so it must already end with one: "/opt/app/" gives
    // "/opt/app/logo.bmp".
    const QString logo_path = application_folder + QStringLiteral("logo.bmp");
    QPixmap logo;
    // A file that exists but cannot be decoded makes load() return false and also falls back to
    // the painted picture.
    if (QFile::exists(logo_path) && logo.load(logo_path)) {
        uses_logo_file_ = true;
        // Only shrinks: a 1000x400 logo becomes 500x200, while a 200x100 one keeps its size and is
        // centred by the label.
        if (logo.width() > kPictureWidth || logo.height() > kPictureHeight)
            logo = logo.scaled(kPictureWidth, kPictureHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture_->setPixmap(logo);
    } else {
        picture_->setPixmap(builtInPicture());
    }

    product_ = new QLabel(QStringLiteral("RAVELIN"), this);
    product_->setObjectName(QStringLiteral("LblProduct"));
    product_->setGeometry(10, 298, kWidth - 20, 30);
    product_->setAlignment(Qt::AlignCenter);

    version_ = new QLabel(QStringLiteral("release  Vs. 10.1.12.15"), this);
    version_->setObjectName(QStringLiteral("LblVersion"));
    version_->setGeometry(10, 330, kWidth - 20, 20);
    version_->setAlignment(Qt::AlignCenter);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // On a 1920x1080 screen at the origin the window lands at (700, 360). Without a primary
        // screen it is not moved.
        QRect area(QPoint(0, 0), size());
        area.moveCenter(screen->geometry().center());
        move(area.topLeft());
    }
}

TFrmSplash::~TFrmSplash() = default;

QPixmap TFrmSplash::builtInPicture() {
    QPixmap pixmap(kPictureWidth, kPictureHeight);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, kPictureHeight);
    background.setColorAt(0.0, QColor(0x2c, 0x33, 0x3b));
    background.setColorAt(1.0, QColor(0x08, 0x0a, 0x0c));
    // A new QPixmap has undefined content, so this fill must cover it all before anything else is
    // drawn.
    painter.fillRect(pixmap.rect(), background);

    // A tally light and a thin red rule: the look of a replay desk.
    QRadialGradient tally(QPointF(64, 70), 18);
    // The gradient's radius is 18 but the disc's is 14, so the rim stops about 78% of the way to
    // the dark red.
    tally.setColorAt(0.0, QColor(0xff, 0x50, 0x50));
    tally.setColorAt(1.0, QColor(0x90, 0x00, 0x00));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tally);
    painter.drawEllipse(QPointF(64, 70), 14, 14);
    painter.fillRect(QRect(40, 190, kPictureWidth - 80, 3), QColor(0xc0, 0x10, 0x10));

    QFont title(QStringLiteral("Sans Serif"), 44, QFont::Black);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    painter.setFont(title);
    // A pen has to be set again here, because text drawn with the earlier Qt::NoPen would not
    // appear.
    painter.setPen(QColor(0xf0, 0xf2, 0xf4));
    painter.drawText(QRect(0, 90, kPictureWidth, 90), Qt::AlignCenter, QStringLiteral("RAVELIN"));

    QFont subtitle(QStringLiteral("Sans Serif"), 12);
    subtitle.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    painter.setFont(subtitle);
    painter.setPen(QColor(0x9a, 0xa3, 0xab));
    painter.drawText(QRect(0, 200, kPictureWidth, 40), Qt::AlignCenter, QStringLiteral("INSTANT REPLAY"));
    // The box spans y 56 to 84, so its middle matches the light's centre at 70, and x 90 clears
    // the light's right edge at 78.
    painter.drawText(QRect(90, 56, 200, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("REC"));
    return pixmap;
}

// Acts on release, not press: a press dragged off the picture before letting go leaves the splash
// open. The position is relative to the label, hence the test against its own rect.
bool TFrmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == picture_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && picture_->rect().contains(mouse->position().toPoint())) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ravelin
