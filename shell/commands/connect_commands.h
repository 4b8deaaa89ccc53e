// The mailbox window's commands that take the mailboxes offline into
// recording (Disconnect) and bring one back online with playback of the
// recorded changes (Connect).
#pragma once
#include <string>

#include "shell/commands/mivo_cmd.h"
#include "shell/mainwin/mivo_menu_window.h"

// "Disconnect" (guarded): offers to deliver a queued outbox, then takes every
// remote session offline into recording. Its enable list holds Connect and its
// disable list itself; both are processed only when the doit acted.
class DisconnectCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
};

// "Connect": leaves recording, opens the mailbox on the server and plays the
// recording back; when the server cannot be reached the window stays offline.
class ConnectCmd : public MivoCmd {
 public:
  using MivoCmd::MivoCmd;
  bool doit() override;
  const char* class_name() const override;
  // True when the last run ended online.
  bool connected() const { return connected_; }
  // Replays the recording onto the stream just opened online and tells where anything was
  // kept → false when the link went during it: the window then records again, its busy
  // state ended.
  bool play_back_recording(long* result);

 private:
  // One try of the open; false when it failed (a mailbox the server would not select too).
  bool attempt();
  // The failure paths; true when a new server was typed and the open is tried again.
  bool failed(bool was_recording);
  void succeeded(bool was_recording);
  // The connection went during the playback: the window records again.
  // The playback stopped with the recording in place: the link was lost, or (disk_full) its
  // progress could not be noted.
  void playback_cut(bool disk_full);
  // The server refused to open the recorded mailbox: set aside when a listing shows it gone,
  // else kept in place; either is told.
  void tell_select_refused(const std::string& reason);
  // The open went through half open, the SELECT refused: back to the recording, in place, on
  // its cache (or on an empty list, where it was begun with none).
  void select_refused_after_open(const std::string& reason);
  bool connected_ = false;
  // What the viewers showed before the mailbox was read again.
  MivoMenuWindow::ViewedMessages viewed_;
};

// The texts of Connect's outcomes.
inline constexpr const char* playback_refused_text =
    "Your mailbox has changed since you disconnected.\n\n Your changes cannot be played back.";
// The refusal box's text, naming where the recording was kept when it was.
std::string playback_refused_box_text(const std::string& kept_recording);
// The box shown whenever a playback kept recorded changes aside for any other reason.
inline constexpr const char* playback_kept_text = "Some of your recorded changes could not be played back.";
std::string playback_kept_box_text(const std::string& kept_recording);
// The box and status line of a Connect that found the recorded mailbox gone from the server.
inline constexpr const char* mailbox_gone_status_text = "Mailbox not found on your mail server";
std::string mailbox_gone_box_text(const std::string& mailbox, const std::string& reason, const std::string& recording);
// The box and status line of a Connect whose mailbox the server would not open, though it lists it.
inline constexpr const char* mailbox_not_opened_status_text = "Mailbox could not be opened on your mail server";
std::string mailbox_not_opened_box_text(const std::string& mailbox, const std::string& reason,
                                        const std::string& recording);
// The box and status line of a playback the lost connection cut short.
inline constexpr const char* playback_cut_text =
    "The connection to your mail server has been lost while your changes were played back.\n\n"
    "  Recording changes until connection can be reestablished.";
inline constexpr const char* playback_cut_status_text = "Playback interrupted: the connection was lost";
std::string playback_cut_box_text(const std::string& recording);
// The box and status line of a playback that could not note its progress (the disk is full).
inline constexpr const char* playback_stopped_text =
    "Your changes could not all be played back: the progress of the playback could not be written. "
    "Your disk may be full.\n\n"
    "  Recording changes until the next Connect.";
inline constexpr const char* playback_stopped_status_text = "Playback stopped: your disk may be full";
std::string playback_stopped_box_text(const std::string& recording);
// "Playback complete" for results 1 to 3, else "Playback failed".
const char* playback_status_text(long result);
