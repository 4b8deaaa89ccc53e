// What every file dialog of the message windows does alike: the folder a Save
// As opens in, and a completion list that goes when its dialog goes.
#pragma once
#include <QString>

class QFileDialog;

// The folder a Save As dialog opens in: the last one a Save As of this run
// saved into, else the user's download folder, else the home folder. Each is
// taken only while it exists.
QString save_as_start_folder();
// Notes the folder of the file a Save As chose.
void remember_save_as_folder(const QString& chosen_file);
// Forgets the folder noted (tests start each case afresh).
void forget_save_as_folder();

// Keeps the dialog's file name completion from outliving it: the completion
// list goes when the dialog closes, and one that the file system model opens
// after that (its folder was still being read) is closed again at once.
void close_completion_with(QFileDialog* dialog);
