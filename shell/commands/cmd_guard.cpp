/*
 * Backs the doit guard with a replaceable host, or a built-in busy flag when none is installed; a
 * taking DoitGuard claims the host's busy flag when it is free and releases it in its destructor.
 */
#include "shell/commands/cmd_guard.h"

namespace {

// Used until the application installs itself, and by tests without one.
class FlagHost : public BusyGuardHost {
 public:
  bool check_busy(const char* operation) override {
    operation_ = operation ? operation : "";
    return busy_;
  }
  void set_busy(bool busy) override { busy_ = busy; }
  void set_busy_operation(const char* operation) override { operation_ = operation ? operation : ""; }

 private:
  bool busy_ = false;
  std::string operation_;
};

FlagHost g_flag_host;
BusyGuardHost* g_host = nullptr;

}  // namespace

void install_busy_guard_host(BusyGuardHost* host) { g_host = host; }
BusyGuardHost* busy_guard_host() { return g_host ? g_host : &g_flag_host; }

// The host is fixed here, so the destructor clears the same host even if another one is installed
// meanwhile.
DoitGuard::DoitGuard(const std::string& operation, bool take) : host_(busy_guard_host()) {
  if (!take) return;
  if (host_->check_busy(operation.c_str())) {
    refused_ = true;
    return;
  }
  host_->set_busy(true);
  host_->set_busy_operation(operation.c_str());
  holds_ = true;
}

DoitGuard::~DoitGuard() {
  // The operation name keeps its value.
  if (holds_) host_->set_busy(false);
}
