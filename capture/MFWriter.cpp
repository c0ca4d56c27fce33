#include "capture/MFWriter.h"

#include <QFont>
#include <QLabel>
#include <QTimer>

#include "app/video_widget.h"

namespace ravelin {

namespace {
constexpr int kBarHeight = 24;
} // namespace

TWriter::TWriter(QWidget* parent) : QFrame(parent) {
    buildLayout();
}

TWriter::~TWriter() = default;

void TWriter::buildLayout() {
    setFrameShape(QFrame::NoFrame);
    resize(kDesignWidth, kDesignHeight);
    setStyleSheet(QStringLiteral("ravelin--TWriter { background: #101214; }"
                                 "QFrame#PanelWriter { background: #1b1e22; border-top: 1px solid #3a4148; }"
                                 "QLabel#LblStatus { color: #ff2020; font-weight: bold; }"
                                 "QLabel#LbLCanal { color: #e2e6ea; }"
                                 "QLabel#labelStatus { color: #ffd000; font-family: monospace; }"));

    panelPreview_ = new VideoWidget(this);
    panelPreview_->setObjectName(QStringLiteral("panelPreview"));
    panelPreview_->setGeometry(0, 0, kDesignWidth, kDesignHeight - kBarHeight);
    panelPreview_->setCursor(Qt::PointingHandCursor);

    panelWriter_ = new QFrame(this);
    panelWriter_->setObjectName(QStringLiteral("PanelWriter"));
    panelWriter_->setGeometry(0, kDesignHeight - kBarHeight, kDesignWidth, kBarHeight);

    lblStatus_ = new QLabel(QStringLiteral("STOP"), panelWriter_);
    lblStatus_->setObjectName(QStringLiteral("LblStatus"));
    lblStatus_->setGeometry(6, 2, 46, 20);
    QFont bold = lblStatus_->font();
    bold.setBold(true);
    lblStatus_->setFont(bold);

    lblCanal_ = new QLabel(QStringLiteral("Canal"), panelWriter_);
    lblCanal_->setObjectName(QStringLiteral("LbLCanal"));
    lblCanal_->setGeometry(56, 2, 146, 20);

    labelStatus_ = new QLabel(QStringLiteral("00:00:00:00"), panelWriter_);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    labelStatus_->setGeometry(204, 2, 98, 20);
    labelStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer"));
    timer_->setInterval(kStatusIntervalMs);
}

} // namespace ravelin
