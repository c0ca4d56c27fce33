#pragma once
// ConsoleSettings: what the console's settings load (`leconfig`) reads from the
// settings store, in one value. The window reads it at creation and after every
// set-up; each panel takes the part it needs. A plain value, UI thread only.

#include <QString>
#include <QStringList>

namespace ravelin {

struct ConsoleSettings {
    // Program output (texts as stored, at most 255 characters).
    QString format_videoOutPGM, format_AudioOutPGM, background;
    // Folders: the media file list's, the storage root and its playlist folder.
    QString IngestFolder, storage, playlist_folder;
    // Cue offsets of new marks, seconds ("cue_in", "cue_out").
    double cue_in_offset = -2.0, cue_out_offset = 5.0;
    // Speed presets in percent and the one chosen last (1..5; anything else: none).
    int slowpreset[5] = {25, 33, 50, 75, 100};
    int slowPreset = 5;
    // The speed lever's curve below normal speed ("lever_curve": "linear" or "fina",
    // finer at slow speeds).
    QString lever_curve = QStringLiteral("linear");
    // Multi-angle replay: the two cameras of "R1+R2" ("split_angles", "1,2"), each
    // angle's share of an angle roll in seconds ("roll_seconds"; 0: the whole clip),
    // the change between angles ("roll_transition": "cut" or "dissolve", 1 s) and
    // whether the next angle continues from the instant the last one reached
    // ("roll_keep_moment"; otherwise each starts on the cue-in).
    int split_angles[2] = {1, 2};
    double roll_seconds = 0.0;
    QString roll_transition = QStringLiteral("cut");
    bool roll_keep_moment = false;
    // Outputs.
    bool ndi_out1 = false, rtc_out1 = false, DeckLink_Output = false, SecondMonitor = false;
    QString channel_name, server_Webrtc, port_Webrtc, room_Webrtc, webrtc_parameters;
    // WebRTC: the key the signalling server asks of this station as a room's sender
    // ("webrtc_publish_key", made on the first start like the remote key), the
    // interfaces ICE may use ("webrtc_interfaces": names or addresses separated by
    // commas; empty: every interface but loopback) and the viewers served at once
    // ("webrtc_max_viewers", 1 to 64, default 8).
    QString webrtc_publish_key, webrtc_interfaces;
    int webrtc_max_viewers = 8;
    bool Turn_Active = false;
    QString Turn_Server, Turn_User, Turn_Password, Turn_Port;
    // Recorder channels.
    bool save_rec_storage = true, save_pvw_process = false;
    // Remote control: its port ("remote_port", 0 turns it off) and the access key
    // other machines send ("remote_key").
    int remote_port = kDefaultRemotePort;
    QString remote_key;
    // Origins of control pages served elsewhere that may call without the key
    // ("remote_origins", separated by commas or spaces; empty by default).
    QStringList remote_origins;
    static constexpr int kDefaultRemotePort = 8089;
    // Clip export: picture size ("export_width", "export_height"; 0 keeps the
    // recording's), x264 constant quality ("export_quality", lower is better) and
    // encoder threads ("export_threads").
    int export_width = 1280, export_height = 720, export_quality = 23, export_threads = 2;

    // Reads every setting, with the defaults of a station that has none.
    static ConsoleSettings read();
    // Reads again only the NDI, WebRTC and TURN settings (the set-up's WebRTC check box).
    void readStreaming();

    // Stores a new access key for the remote control when the settings have none:
    // 128 bits from the operating system's cryptographic random source, as hex.
    static void ensureRemoteKey();
    // The same for the WebRTC publish key.
    static void ensurePublishKey();

    // Setting defaults of the streaming servers.
    static QString defaultSignalingServer();
};

} // namespace ravelin
