// The doit guard: a command that fetches or changes mail brackets its work with
// the application busy guard, so a second such operation started from a nested
// message loop returns at once.
//
//   bool SaveCacheCmd::doit() {
//     DoitGuard guard("SaveCacheCmd::doit()");
//     if (guard.refused()) return false;
//     ...work...
//     return true;
//   }
#pragma once
#include <string>

// The application's side of the guard; the application object implements it.
class BusyGuardHost {
 public:
  virtual ~BusyGuardHost() = default;
  // Records the operation name (also when busy) and answers whether another
  // operation holds the guard.
  virtual bool check_busy(const char* operation) = 0;
  virtual void set_busy(bool busy) = 0;
  virtual void set_busy_operation(const char* operation) = 0;
};

// Installs host (not owned); null restores the built-in host, a plain flag.
void install_busy_guard_host(BusyGuardHost* host);
BusyGuardHost* busy_guard_host();

class DoitGuard {
 public:
  // take false: the guard is skipped altogether (a doit run unguarded).
  explicit DoitGuard(const std::string& operation, bool take = true);
  // Clears the busy flag when this guard set it.
  ~DoitGuard();
  DoitGuard(const DoitGuard&) = delete;
  DoitGuard& operator=(const DoitGuard&) = delete;

  // True when another operation held the guard: do nothing and answer false.
  bool refused() const { return refused_; }
  bool holds() const { return holds_; }

 private:
  BusyGuardHost* host_;
  bool refused_ = false;
  bool holds_ = false;
};
