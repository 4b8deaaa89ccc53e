/*
 * Keeps one replaceable program starter for the process. start_program uses it when it is set, and
 * otherwise starts a detached QProcess. install_program_starter swaps it and returns the old one,
 * so a caller can put it back.
 */
#include "msgwindows/attach/attach_open_launch.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <utility>

namespace {

ProgramStarter& installed_starter() {
  static ProgramStarter starter;
  return starter;
}

}  // namespace

ProgramStarter install_program_starter(ProgramStarter starter) {
  return std::exchange(installed_starter(), std::move(starter));
}

bool start_program(const std::string& program, const std::vector<std::string>& arguments) {
  const ProgramStarter& starter = installed_starter();
  return starter ? starter(program, arguments) : start_detached_program(program, arguments);
}

bool start_detached_program(const std::string& program, const std::vector<std::string>& arguments) {
  // An empty program name fails at once, without reaching QProcess.
  if (program.empty()) return false;
  QStringList list;
  for (const std::string& argument : arguments) list << QString::fromStdString(argument);
  return QProcess::startDetached(QString::fromStdString(program), list);
}
