// Random sequences of appends and removals against an in-memory list of the queued messages, with
// the file reopened between steps: the file and the model always agree and the file stays sound.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "mailsession/outbox_file.h"
#include "tests/mailsession/outbox_queue_helpers.h"
#include "tests/mailsession/outbox_samples.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace outbox_samples;

// Each of five seeds starts a fresh file and replays 60 random steps. The manager is built anew
// inside the step loop, so every step also reopens what the previous step wrote.
TEST(OutboxModel, RandomAppendsAndRemovalsAgreeWithTheModel) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    mivo_test::TempDir dir;
    std::string path = dir.file("mivopend.usr");
    std::mt19937 rng(seed);
    std::vector<std::string> model;
    for (int step = 0; step < 60; ++step) {
      RWMailFileManager queue(path);
      ASSERT_TRUE(queue.usable()) << queue.error_text();
      // An empty model forces an append, because a removal needs a victim; otherwise 60 of every
      // 100 draws append.
      if (model.empty() || rng() % 100 < 60) {
        Message m = random_message(rng, step);
        int32_t log = rng() % 2, attach = rng() % 2, receipt = rng() % 2;
        // The note is either "note" or null, and the three flags drawn just above go into the
        // model line, so the read-back checks them too.
        ASSERT_TRUE(queue.append(m.env, m.body, rng() % 2 ? "note" : nullptr, 0, log, attach, receipt))
            << queue.error_text();
        model.push_back(message_line(m.env, m.body, log, attach, receipt));
      } else {
        size_t victim = rng() % model.size();
        queue.rewind();
        OutBoxEntry e;
        // Reads victim+1 headers so that the current entry is the victim (counted from 0); for
        // example, victim 2 reads three headers.
        for (size_t i = 0; i <= victim; ++i) ASSERT_EQ(queue.next_entry_header(e), OutboxRead::entry);
        ASSERT_EQ(queue.unlink_current(), 1);
        // The freed area must be reported at the queue's current position, which ties the removal
        // to the entry just walked to.
        ASSERT_EQ(queue.deallocate_current(), queue.current()) << queue.error_text();
        model.erase(model.begin() + victim);
      }
      EXPECT_EQ(queue.has_entries(), model.empty() ? 0 : 1);
      ASSERT_TRUE(queue.verify()) << queue.error_text() << " seed " << seed << " step " << step;
      bool ok;
      ASSERT_EQ(queue_contents(queue, &ok), model) << "seed " << seed << " step " << step;
      ASSERT_TRUE(ok);
    }
    // A final open, with no update of its own, must still read back the whole model.
    RWMailFileManager queue(path);
    ASSERT_EQ(queue_contents(queue), model) << "seed " << seed;
  }
}

}  // namespace
