// The console's recorder channels: which are configured, opening them, naming them.

#include <QAbstractButton>
#include <QFileInfo>
#include <QLabel>

#include "app/UFrmRavelin.h"
#include "app/funcoes.h"
#include "capture/MFWriter.h"
#include "capture/MPreview.h"

namespace ravelin {

namespace {
const char* const kChannelLabels[4] = {"LblCh1", "LbLCh2", "LBLch3", "LBLCh4"};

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
    s.config_file = applicationFolder() + QStringLiteral("replay_card") + channel + QStringLiteral(".xml");
    s.input_name =
        acessaConfig(ler, QStringLiteral("input_name") + channel, QStringLiteral("InputX")).left(255);
    s.channel_name = acessaConfig(ler, QStringLiteral("canal_name") + channel, s.input_name);
    return s;
}
} // namespace

TWriter* TFrmRavelin::writerFrame(int channel) const {
    if (channel < 1 || channel > 4) return nullptr;
    return control<TWriter>(QStringLiteral("Writer%1").arg(channel));
}

// At the first showing: the program monitor, then every configured channel.
void TFrmRavelin::InitFrames() {
    auto* monitor = control<TPreview>(QStringLiteral("Preview1"));
    auto* audio = control<QAbstractButton>(QStringLiteral("ChkAudPVW"));
    if (monitor) monitor->SetControlledObject(myMixerPGM.get(), audio && audio->isChecked());

    bool* const flags[4] = {&ch1, &ch2, &ch3, &ch4};
    for (int n = 1; n <= 4; ++n) {
        const QString channel = QString::number(n);
        const ChannelSettings s = readChannel(channel);
        if (auto* label = control<QLabel>(QString::fromLatin1(kChannelLabels[n - 1])))
            label->setText(s.channel_name);
        TWriter* writer = writerFrame(n);
        const bool configured = !s.source.isEmpty() && QFileInfo::exists(s.config_file) &&
                                !s.input_name.isEmpty() && writer != nullptr;
        *flags[n - 1] = configured;
        if (!configured) continue;
        writer->setConsole(this);
        writer->SetControlledObject(s.config_file, s.input_name, s.source, s.channel_name, channel);
    }
}

// After the set-up saved or deleted a channel: reopen that channel from the
// settings as they are now. The channel flags and thumbnail labels keep their
// values from the first showing; numbers other than "1" .. "4" change nothing.
void TFrmRavelin::RefreshFrame(const QString& channel) {
    static const QStringList recorder_channels = {QStringLiteral("1"), QStringLiteral("2"),
                                                  QStringLiteral("3"), QStringLiteral("4")};
    if (!recorder_channels.contains(channel)) return;
    TWriter* writer = writerFrame(channel.toInt());
    if (!writer) return;
    const ChannelSettings s = readChannel(channel);
    writer->setConsole(this);
    writer->SetControlledObject(s.config_file, s.input_name, s.source, s.channel_name, channel);
}

} // namespace ravelin
