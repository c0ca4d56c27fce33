#pragma once
// TFrmSplash: the start-up window shown while the console is being created.
//
// Borderless, on top, black, centred on the primary screen. Shows a picture (the
// application folder's "logo.bmp" when it exists, the built-in picture otherwise),
// the product label and the version label. Clicking the picture closes it.
// UI thread only.

#include <QPixmap>
#include <QWidget>

class QLabel;

namespace ravelin {

class TFrmSplash : public QWidget {
    Q_OBJECT
public:
    // application_folder ends with "/".
    explicit TFrmSplash(const QString& application_folder, QWidget* parent = nullptr);
    ~TFrmSplash() override;

    QLabel* picture() const { return picture_; }
    QLabel* productLabel() const { return product_; }
    QLabel* versionLabel() const { return version_; }
    // True when the picture came from "logo.bmp".
    bool usesLogoFile() const { return uses_logo_file_; }

    static QPixmap builtInPicture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* picture_ = nullptr;
    QLabel* product_ = nullptr;
    QLabel* version_ = nullptr;
    bool uses_logo_file_ = false;
};

} // namespace ravelin
