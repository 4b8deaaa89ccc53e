/*
 * Tests DoitGuard against a BusyGuardHost. A guard asks check_busy with its operation name and,
 * when the host is free, takes it with set_busy(true) and releases it when the guard is destroyed.
 * When the host is taken, the guard is refused without touching the busy flag. Built with false,
 * it does nothing at all. RecordingHost logs each host call, and InstalledHost installs one for a
 * single test and uninstalls it in its destructor so no test sees another's host.
 */
#include "shell/commands/cmd_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The application's side as the application object keeps it, with a log.
struct RecordingHost : BusyGuardHost {
  bool busy = false;
  std::string operation = "(personne)";
  std::vector<std::string> log;
  bool check_busy(const char* op) override {
    operation = op;
    log.push_back(std::string("check ") + op);
    return busy;
  }
  void set_busy(bool on) override {
    busy = on;
    log.push_back(on ? "busy" : "idle");
  }
  void set_busy_operation(const char* op) override { operation = op; }
};

struct InstalledHost {
  RecordingHost host;
  InstalledHost() { install_busy_guard_host(&host); }
  ~InstalledHost() { install_busy_guard_host(nullptr); }
};

TEST(DoitGuard, TakesAndReleasesTheApplicationGuard) {
  InstalledHost app;
  {
    DoitGuard guard("SaveCacheCmd::doit()");
    EXPECT_FALSE(guard.refused());
    EXPECT_TRUE(guard.holds());
    EXPECT_TRUE(app.host.busy);
  }
  // Release only clears the busy flag; the operation name stays as check_busy set it.
  EXPECT_FALSE(app.host.busy);
  EXPECT_EQ(app.host.operation, "SaveCacheCmd::doit()");  // the name stays
  EXPECT_EQ(app.host.log,
            (std::vector<std::string>{"check SaveCacheCmd::doit()", "busy", "idle"}));
}

TEST(DoitGuard, RefusedWhileAnotherOperationRunsAndLeavesItsFlag) {
  InstalledHost app;
  app.host.busy = true;
  {
    DoitGuard guard("Sendcmd::doit()");
    EXPECT_TRUE(guard.refused());
    EXPECT_FALSE(guard.holds());
  }
  // The outer operation still holds the guard.
  EXPECT_TRUE(app.host.busy);
  // check_busy stored the refused guard's name even though the busy flag still belongs to the
  // outer operation.
  EXPECT_EQ(app.host.operation, "Sendcmd::doit()");
  EXPECT_EQ(app.host.log, (std::vector<std::string>{"check Sendcmd::doit()"}));
}

TEST(DoitGuard, NotTakenLeavesTheHostAlone) {
  InstalledHost app;
  app.host.busy = true;
  {
    DoitGuard guard("AllCmd::doit()", false);
    EXPECT_FALSE(guard.refused());
    EXPECT_FALSE(guard.holds());
  }
  EXPECT_TRUE(app.host.log.empty());
  EXPECT_TRUE(app.host.busy);
}

TEST(DoitGuard, BuiltInHostGuardsWithoutAnApplication) {
  ASSERT_NE(busy_guard_host(), nullptr);
  DoitGuard outer("A::doit()");
  ASSERT_TRUE(outer.holds());
  // With no application host installed, the built-in host still refuses a nested guard while the
  // outer one holds.
  DoitGuard inner("B::doit()");
  EXPECT_TRUE(inner.refused());
}

}  // namespace
