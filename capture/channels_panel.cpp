/*
 * Turns the stored settings into opened channels and the channels' troubles into operator
 * messages. InitFrames and RefreshFrame both go through setUpChannel, which reads the settings,
 * sets the label and flag, and then opens the frame. The flags in active_ date from the last
 * set-up, while recording state is asked of the writers at each call. In the other direction,
 * signals from the frames and the storage watch are worded here and handed to reportInBackground.
 * Channel numbers run from 1 to 4, array indexes from 0 to 3.
 */
#include "capture/channels_panel.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <algorithm>
#include <iterator>

#include "base/console_settings.h"
#include "base/funcoes.h"
#include "base/messages.h"
#include "capture/MFWriter.h"
#include "capture/MPreview.h"
#include "capture/storage_watch.h"
#include "engine/mix/mixer_object.h"
#include "engine/record/writer_object.h"

namespace ravelin {

namespace {
// What the settings say about one channel.
struct ChannelSettings {
    QString source;
    QString config_file;
    QString input_name;
    QString channel_name;
};

// `channel` is "1" .. "4"; nothing else may reach the configuration file's path.
ChannelSettings readChannel(const QString& channel) {
    const QString ler = QStringLiteral("ler");
    ChannelSettings s;
    s.source = acessaConfig(ler, QStringLiteral("input_source") + channel, QString());
    // The file name is joined straight onto the folder text, with no separator added; channel "2"
    // ends in replay_card2.xml.
    s.config_file = applicationFolder() + QStringLiteral("replay_card") + channel + QStringLiteral(".xml");
    // Cut before it becomes the default for channel_name, so that fallback holds at most 255
    // characters too; a stored canal_name is not cut.
    s.input_name =
        acessaConfig(ler, QStringLiteral("input_name") + channel, QStringLiteral("InputX")).left(255);
    s.channel_name = acessaConfig(ler, QStringLiteral("canal_name") + channel, s.input_name);
    return s;
}

// A negative count stands for an unknown size and prints as "?".
QString dataSize(qint64 bytes) {
    return bytes < 0 ? QStringLiteral("?") : QLocale::system().formattedDataSize(bytes);
}
} // namespace

ChannelsPanel::ChannelsPanel(const ConsoleControls& controls, engine::Engine& engine,
                             engine::MixerObject& program, const ConsoleSettings& settings,
                             std::function<int()> replay_state, QObject* parent)
    : QObject(parent), controls_(controls), engine_(engine), program_(program), settings_(settings),
      replay_state_(std::move(replay_state)) {
    for (TWriter* writer : controls_.Writer) {
        connect(writer, &TWriter::signalLost, this, [](const QString& channel, const QString& name) {
            reportInBackground(channelSource(channel, name),
                               QStringLiteral("Sem sinal no canal %1 (%2).").arg(channel, name));
        });
        connect(writer, &TWriter::recordingFailed, this, &ChannelsPanel::recordingFailed);
    }
    // Both callbacks look things up when called, so the watch follows a storage root changed in
    // the set-up and recordings started later.
    storage_watch_ =
        new StorageWatch([this] { return settings_.storage; }, [this] { return recordingFiles(); }, this);
    connect(storage_watch_, &StorageWatch::lowSpace, this,
            [](const QString& root, qint64 free_bytes, double seconds_left) {
                // The cast drops the fraction: 150 seconds gives 2.5 and reads as 2 minutes, while
                // 59 seconds takes the first wording.
                const QString left =
                    seconds_left < 60
                        ? QStringLiteral("menos de um minuto")
                        : QStringLiteral("cerca de %1 minutos").arg(static_cast<int>(seconds_left / 60));
                reportInBackground(QStringLiteral("Disco"),
                                   QStringLiteral("Pouco espaço livre em %1: %2, %3 de gravação dos canais.")
                                       .arg(root, dataSize(free_bytes), left));
            });
}

namespace {
// The null test comes first because a channel has no writer object until one is first needed.
bool isRecording(const TWriter* writer) {
    return writer->writer() && writer->writer()->GetObjectState() == engine::StateRunning;
}
} // namespace

// The files the channels are recording now.
QStringList ChannelsPanel::recordingFiles() const {
    // Asks the writer for its target, since the frame's recordingFile() may already name the next
    // recording.
    QStringList files;
    for (TWriter* writer : controls_.Writer)
        if (isRecording(writer)) files << writer->writer()->targetPath();
    return files;
}

// One message for a recording that stopped; a full storage adds the root's free space,
// measured off the UI thread.
void ChannelsPanel::recordingFailed(const QString& channel, const QString& channel_name,
                                    const QString& reason, bool out_of_space) {
    // The reason is appended after arg() has run, so a "%1" inside it stays plain text.
    const QString text =
        QStringLiteral("A gravação do canal %1 (%2) parou.\n").arg(channel, channel_name) + reason;
    const QString source = channelSource(channel, channel_name);
    if (!out_of_space) {
        reportInBackground(source, text);
        return;
    }
    // Copied because the answer arrives later; the message then names the root in use at the
    // failure, even if the settings have changed.
    const QString root = settings_.storage;
    storage_watch_->measureNow([text, root, source](qint64 free_bytes) {
        reportInBackground(
            source, text + QStringLiteral("\nDisco cheio: %1 livres em %2.").arg(dataSize(free_bytes), root));
    });
}

TWriter* ChannelsPanel::writerFrame(int channel) const {
    if (channel < 1 || channel > 4) return nullptr;
    return controls_.Writer[channel - 1];
}

// The range test guards the array access, so an outside number gives false.
bool ChannelsPanel::active(int channel) const {
    return channel >= 1 && channel <= 4 && active_[channel - 1];
}

void ChannelsPanel::attach(TWriter* writer) {
    writer->setContext({&engine_, &settings_, replay_state_});
}

void ChannelsPanel::InitFrames() {
    // The checkbox is read once here; this call does not follow later clicks.
    controls_.Preview1->SetControlledObject(&program_, controls_.ChkAudPVW->isChecked());
    for (int n = 1; n <= 4; ++n)
        setUpChannel(n, false);
}

// After the set-up: the channel is reopened as the settings now say, and its flag and
// thumbnail label follow them, so a channel configured after the console started
// records at the next Start (an emptied channel is closed and records no more).
void ChannelsPanel::RefreshFrame(const QString& channel) {
    static const QStringList recorder_channels = {QStringLiteral("1"), QStringLiteral("2"),
                                                  QStringLiteral("3"), QStringLiteral("4")};
    // Exact text match: "01" or "5" stops here, so toInt() below cannot fail.
    if (!recorder_channels.contains(channel)) return;
    setUpChannel(channel.toInt(), true);
}

// Reads channel `n`'s settings, names its thumbnail and sets its flag; opens it when
// configured, or, with `reopen`, whatever the settings say (an emptied channel closes).
void ChannelsPanel::setUpChannel(int n, bool reopen) {
    const QString channel = QString::number(n);
    const ChannelSettings s = readChannel(channel);
    controls_.channelLabels[n - 1]->setText(s.channel_name);
    // All three conditions must hold, so a network source also needs its replay_card file to count
    // as configured.
    const bool configured =
        !s.source.isEmpty() && QFileInfo::exists(s.config_file) && !s.input_name.isEmpty();
    active_[n - 1] = configured;
    if (!configured && !reopen) return;
    TWriter* writer = writerFrame(n);
    attach(writer);
    // With an empty source this closes what was open and opens nothing; the writer is not touched.
    writer->SetControlledObject(s.config_file, s.input_name, s.source, s.channel_name, channel);
}

int ChannelsPanel::activeCount() const {
    return static_cast<int>(std::count(std::begin(active_), std::end(active_), true));
}

int ChannelsPanel::recordingCount() const {
    return static_cast<int>(
        std::count_if(std::begin(controls_.Writer), std::end(controls_.Writer), isRecording));
}

// Passing 0 matches no tile and so clears every mark.
void ChannelsPanel::showOnAir(int channel) {
    for (int n = 1; n <= 4; ++n)
        controls_.Writer[n - 1]->setOnAir(n == channel);
}

// Closes sources only; a running recording has to be ended separately through RecStop().
void ChannelsPanel::CloseObjects() {
    for (TWriter* writer : controls_.Writer)
        writer->CloseObjects();
}

} // namespace ravelin
