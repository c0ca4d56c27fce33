#include "capture/MFWriter.h"

#include <QFont>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "base/video_widget.h"
#include "engine/capture/live_input.h"
#include "engine/core/tevents.h"
#include "engine/engine.h"
#include "engine/play/file_object.h"
#include "engine/record/writer_object.h"

namespace ravelin {

namespace {
constexpr int kBarHeight = 24;

const QString kSourceDevice = QStringLiteral("0");
const QString kSourceStream = QStringLiteral("1");
const QString kNoSignal = QStringLiteral("NO SIGNAL");

// The status label's look follows its "alert" property: "" (REC/STOP), "signal", "error".
void setAlert(QLabel* label, const char* alert) {
    if (label->property("alert").toString() == QLatin1String(alert)) return;
    label->setProperty("alert", QString::fromLatin1(alert));
    label->style()->unpolish(label);
    label->style()->polish(label);
}
} // namespace

TWriter::TWriter(QWidget* parent) : QFrame(parent) {
    buildLayout();
    events_ = std::make_unique<engine::TEvents>(
        [this](const QString&, const QString& event_name, const QString& event_param,
               engine::MediaObject* sender) { onEngineEvent(event_name, event_param, sender); });
    connect(timer_, &QTimer::timeout, this, &TWriter::TimerTimer);
    connect(panelPreview_, &VideoWidget::clicked, this, &TWriter::panelPreviewClick);
}

TWriter::~TWriter() {
    // The engine objects may outlive the channel (other owners): they stop reporting to it.
    for (engine::MediaObject* object : {static_cast<engine::MediaObject*>(m_objLive.get()),
                                        static_cast<engine::MediaObject*>(m_pFile.get()),
                                        static_cast<engine::MediaObject*>(myWriter.get())})
        if (object) object->AttachEventSink(nullptr);
}

void TWriter::buildLayout() {
    setFrameShape(QFrame::NoFrame);
    resize(kDesignWidth, kDesignHeight);
    setStyleSheet(
        QStringLiteral("ravelin--TWriter { background: #101214; }"
                       "QFrame#PanelWriter { background: #1b1e22; border-top: 1px solid #3a4148; }"
                       "QLabel#LblStatus { color: #ff2020; font-weight: bold; }"
                       "QLabel#LblStatus[alert=\"signal\"] { color: #ffb000; }"
                       "QLabel#LblStatus[alert=\"error\"] { color: #ffffff; background: #c01010; }"
                       "QLabel#LblNoSignal { color: #ffb000; font-weight: bold; font-size: 16px;"
                       " background: rgba(0, 0, 0, 150); }"
                       "QLabel#LbLCanal { color: #e2e6ea; }"
                       "QLabel#labelStatus { color: #ffd000; font-family: monospace; }"
                       "QLabel#LblDropped { color: #ffffff; background: #c01818; font-weight: bold;"
                       " padding: 0 4px; }"
                       "QLabel#LblOnAir { color: #ffffff; background: #d00000; font-weight: bold;"
                       " font-size: 14px; border-radius: 2px; }"
                       "QFrame#OnAirFrame { border: 3px solid #ff1a1a; background: transparent; }"));

    panelPreview_ = new VideoWidget(this);
    panelPreview_->setObjectName(QStringLiteral("panelPreview"));
    panelPreview_->setGeometry(0, 0, kDesignWidth, kDesignHeight - kBarHeight);
    panelPreview_->setCursor(Qt::PointingHandCursor);

    lblNoSignal_ = new QLabel(kNoSignal, panelPreview_);
    lblNoSignal_->setObjectName(QStringLiteral("LblNoSignal"));
    lblNoSignal_->setGeometry(0, 0, kDesignWidth, kDesignHeight - kBarHeight);
    lblNoSignal_->setAlignment(Qt::AlignCenter);
    lblNoSignal_->setAttribute(Qt::WA_TransparentForMouseEvents); // the monitor stays clickable
    lblNoSignal_->hide();

    panelWriter_ = new QFrame(this);
    panelWriter_->setObjectName(QStringLiteral("PanelWriter"));
    panelWriter_->setGeometry(0, kDesignHeight - kBarHeight, kDesignWidth, kBarHeight);

    lblStatus_ = new QLabel(QStringLiteral("STOP"), panelWriter_);
    lblStatus_->setObjectName(QStringLiteral("LblStatus"));
    lblStatus_->setGeometry(6, 2, 80, 20); // wide enough for "NO SIGNAL"
    QFont bold = lblStatus_->font();
    bold.setBold(true);
    lblStatus_->setFont(bold);

    lblCanal_ = new QLabel(QStringLiteral("Canal"), panelWriter_);
    lblCanal_->setObjectName(QStringLiteral("LbLCanal"));
    lblCanal_->setGeometry(90, 2, 112, 20);

    labelStatus_ = new QLabel(QStringLiteral("00:00:00:00"), panelWriter_);
    labelStatus_->setObjectName(QStringLiteral("labelStatus"));
    labelStatus_->setGeometry(204, 2, 98, 20);
    labelStatus_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    lblDropped_ = new QLabel(this);
    lblDropped_->setObjectName(QStringLiteral("LblDropped"));
    lblDropped_->setGeometry(kDesignWidth - 150, 4, 146, 18);
    lblDropped_->setAlignment(Qt::AlignCenter);
    lblDropped_->hide();

    // Over everything, and transparent for clicks: the monitor stays clickable.
    onAirFrame_ = new QFrame(this);
    onAirFrame_->setObjectName(QStringLiteral("OnAirFrame"));
    onAirFrame_->setGeometry(0, 0, kDesignWidth, kDesignHeight);
    onAirFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    onAirFrame_->hide();
    lblOnAir_ = new QLabel(QStringLiteral("NO AR"), this);
    lblOnAir_->setObjectName(QStringLiteral("LblOnAir"));
    lblOnAir_->setGeometry(6, 6, 60, 22);
    lblOnAir_->setAlignment(Qt::AlignCenter);
    lblOnAir_->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblOnAir_->hide();

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer"));
    timer_->setInterval(kStatusIntervalMs);
}

void TWriter::SetControlledObject(const QString& config_file, const QString& /*input_name*/,
                                  const QString& source_kind, const QString& channel_name,
                                  const QString& channel) {
    Ent = channel;
    source = source_kind;
    lblCanal_->setText(channel_name);
    try {
        if (!context_.engine) throw engine::EngineError(QStringLiteral("the channel belongs to no console"));
        // Close whatever this channel showed before; the writer is left alone.
        if (m_pObject) m_pObject->CloseObject();
        if (m_objLive) m_objLive->CloseObject();
        if (source == kSourceDevice || source == kSourceStream) openSource(config_file);
    } catch (const engine::EngineError& e) {
        reportInBackground(channelSource(Ent, channel_name),
                           QStringLiteral("Não foi possível inicializar os objetos de captura\n") + e.text());
    } catch (const std::exception& e) {
        reportInBackground(channelSource(Ent, channel_name),
                           QStringLiteral("Não foi possível inicializar os objetos de captura\n") +
                               QString::fromLocal8Bit(e.what()));
    }
}

// Opens source "0" or "1" and previews it; the status timer runs from then on.
void TWriter::openSource(const QString& config_file) {
    engine::Engine& engine = *context_.engine;
    const QString object_name = QStringLiteral("input#") + Ent;
    if (!myWriter) {
        myWriter = engine.createWriter();
        myWriter->AttachEventSink(events_.get());
    }

    if (source == kSourceDevice) {
        if (!m_objLive) {
            m_objLive = engine.createLiveInput();
            m_objLive->AttachEventSink(events_.get());
        }
        m_pObject = m_objLive.get();
        // The device, input line and formats the set-up saved for this channel.
        m_objLive->LoadObjectState(0, config_file, 0);
        m_pPreview = m_objLive->preview();
        myWriter->SetProperty(QStringLiteral("play_while_rec"), QStringLiteral("true"));
        // Only the open source carries the channel's name, so "mp://input#N" never
        // reaches the stream object this channel used before.
        if (m_pFile) m_pFile->SetObjectName(QString());
        m_objLive->SetObjectName(object_name);
        m_objLive->StartObject(nullptr);
    } else {
        if (!m_pFile) {
            m_pFile = engine.createFileObject();
            m_pFile->AttachEventSink(events_.get());
            // The stream connects on the engine's threads; an address that cannot be
            // reached is reported when the attempt gives up.
            connect(m_pFile.get(), &engine::MediaObject::errorRaised, this, [this](const QString& text) {
                reportInBackground(channelSource(Ent, lblCanal_->text()),
                                   QStringLiteral("Não foi possível inicializar os objetos de captura\n") +
                                       text);
            });
        }
        m_pObject = m_pFile.get();
        if (m_objLive) m_objLive->SetObjectName(QString());
        m_pFile->SetObjectName(object_name);
        const QString url = acessaConfig(QStringLiteral("ler"), QStringLiteral("input_url") + Ent, QString());
        m_pPreview = m_pFile->preview();
        m_pFile->OpenFile(url, QStringLiteral("loop=true"));
        m_pFile->PlayFile();
    }

    if (context_.settings && context_.settings->save_pvw_process)
        m_pObject->SetProperty(QStringLiteral("preview.skip_fields"), QStringLiteral("10"));
    m_pPreview->SetPreviewWindow(0, panelPreview_->previewWindow());
    m_pPreview->EnablePreview(0, false, true);
    showSignal();
    timer_->start();
}

void TWriter::RecStart(const QString& configuration) {
    if (!myWriter) return;
    // A configuration or a folder this channel cannot record to stops this channel
    // only: the operator is told, and the other channels start as usual.
    try {
        myWriter->CloseObject();
        myWriter->SetWriterTarget(rec_file, configuration);
        if (source == kSourceDevice)
            myWriter->StartObject(m_objLive.get());
        else if (source == kSourceStream)
            myWriter->StartObject(m_pFile.get());
    } catch (const engine::EngineError& e) {
        showMessage(nullptr, QStringLiteral("Não foi possível iniciar a gravação do canal %1 (%2)\n")
                                     .arg(Ent, lblCanal_->text()) +
                                 e.text());
    }
}

void TWriter::RecStop() {
    if (myWriter) myWriter->CloseObject();
}

void TWriter::CloseObjects() {
    if (m_pObject) m_pObject->CloseObject();
    if (m_objLive) m_objLive->CloseObject();
}

// Every 330 ms: keep the recording safe on disk while a replay runs, then show the
// writer's state and recorded time.
void TWriter::TimerTimer() {
    if (!myWriter) return;
    // The tick is called from the event loop, which must never see an exception:
    // a failing call is logged and the next tick tries again.
    try {
        if (context_.settings && context_.settings->save_rec_storage && context_.replayState &&
            context_.replayState() == engine::StateRunning)
            myWriter->WriterStorageSave(1.0);
        const int state = myWriter->GetObjectState();
        tempoIngest = myWriter->GetProperty(QStringLiteral("stat::video_time"));
        const bool signal = showSignal();
        if (state == engine::StateRunning) {
            // The recorded time of the video, the one marks take their cue points from.
            labelStatus_->setText(SecondsToTimeCode(ParseDecimalText(tempoIngest)));
            lblStatus_->setText(signal ? QStringLiteral("REC") : kNoSignal);
            setAlert(lblStatus_, signal ? "" : "signal");
            showDropped(myWriter->GetProperty(QStringLiteral("stat::dropped")).toLongLong());
        } else if (state == engine::StateError) {
            lblStatus_->setText(QStringLiteral("ERROR"));
            lblStatus_->setToolTip(myWriter->lastError());
            setAlert(lblStatus_, "error");
        } else {
            lblStatus_->setText(QStringLiteral("STOP"));
            lblStatus_->setToolTip(QString());
            setAlert(lblStatus_, "");
        }
    } catch (const engine::EngineError& e) {
        qWarning("RAVELIN: recorder channel %s: %s", qPrintable(Ent), qPrintable(e.text()));
    }
}

// The monitor's "NO SIGNAL" follows the open source; true while it has pictures.
bool TWriter::showSignal() {
    const bool signal = !m_pObject || m_pObject->hasSignal();
    lblNoSignal_->setVisible(!signal);
    return signal;
}

// Events of the channel's source and writer, on the UI thread.
void TWriter::onEngineEvent(const QString& event_name, const QString& /*event_param*/,
                            engine::MediaObject* sender) {
    if (sender == m_pObject &&
        (event_name == QLatin1String("signal_lost") || event_name == QLatin1String("signal_back"))) {
        // A report that arrives after the source lost its signal again, or came back, is stale.
        const bool signal = showSignal();
        if (event_name == QLatin1String("signal_lost") && !signal) {
            TimerTimer();
            emit signalLost(Ent, lblCanal_->text());
        }
        return;
    }
    if (sender == myWriter.get() && event_name == QLatin1String("error") &&
        myWriter->GetObjectState() == engine::StateError) {
        TimerTimer();
        emit recordingFailed(Ent, lblCanal_->text(), myWriter->lastError(), myWriter->outOfSpace());
    }
}

// Frames lost by the recording in progress; the last count stays after it stops.
void TWriter::showDropped(qint64 frames) {
    lblDropped_->setVisible(frames > 0);
    if (frames <= 0) return;
    lblDropped_->setText(frames == 1 ? QStringLiteral("1 quadro perdido")
                                     : QStringLiteral("%1 quadros perdidos").arg(frames));
    lblDropped_->raise();
}

void TWriter::setOnAir(bool on_air) {
    on_air_ = on_air;
    onAirFrame_->setVisible(on_air);
    lblOnAir_->setVisible(on_air);
    if (on_air) {
        onAirFrame_->raise();
        lblOnAir_->raise();
    }
}

void TWriter::panelPreviewClick() {
    bool ok = false;
    const int channel = Ent.toInt(&ok);
    if (!ok) return;
    emit previewClicked(channel);
}

} // namespace ravelin
