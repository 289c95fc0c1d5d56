#include <gtest/gtest.h>
#include <pthread.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/WorkerQueue.h"

namespace {

// What happened to the items, as the worker and the owner see it.
struct Log {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> handled, destroyed;
  int posted = 0;

  template <class Pred>
  void WaitFor(Pred pred) {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, pred);
  }
  void Note(std::vector<int>& list, int id) {
    std::lock_guard<std::mutex> l(lock);
    list.push_back(id);
    changed.notify_all();
  }
};

// An item that notes its own end (a moved-from one is no item).
struct Item {
  int id;
  Log* log;
  Item(int i, Log* l) : id(i), log(l) {}
  Item(Item&& o) noexcept : id(o.id), log(std::exchange(o.log, nullptr)) {}
  ~Item() {
    if (log) log->Note(log->destroyed, id);
  }
};

TEST(WorkerQueue, PostsWaitWhileTheLimitWaitsAndDrainWaitsForAll) {
  constexpr int kLimit = 2;
  Log log;
  bool firstDone = false;
  CWorkerQueue<Item> queue(
      "test queue", [&](Item& item) {
        // The first item is handled once the queue is full behind it.
        if (item.id == 0) {
          log.WaitFor([&] { return log.posted == kLimit + 1; });
          std::lock_guard<std::mutex> l(log.lock);
          firstDone = true;
        }
        log.Note(log.handled, item.id);
      },
      kLimit);
  for (int i = 0; i <= kLimit + 1; ++i) {
    queue.Post(Item(i, &log));
    std::lock_guard<std::mutex> l(log.lock);
    // One more than the limit is posted only once the first is handled.
    if (i == kLimit + 1) {
      EXPECT_TRUE(firstDone);
    }
    log.posted = i + 1;
    log.changed.notify_all();
  }
  queue.Drain();
  std::lock_guard<std::mutex> l(log.lock);
  EXPECT_EQ(log.handled, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(log.destroyed, (std::vector<int>{0, 1, 2, 3}));
}

TEST(WorkerQueue, GoingWithWorkQueuedFinishesTheItemInHandAndDropsTheRest) {
  Log log;
  auto queue = std::make_unique<CWorkerQueue<Item>>("test queue", [&](Item& item) {
    log.Note(log.handled, item.id);
    // The item in hand ends once the waiting ones are gone.
    if (item.id == 0) log.WaitFor([&] { return log.destroyed.size() == 3; });
  });
  for (int i = 0; i < 4; ++i) queue->Post(Item(i, &log));
  log.WaitFor([&] { return !log.handled.empty(); });
  queue.reset();
  EXPECT_EQ(log.handled, std::vector<int>{0});
  EXPECT_EQ(log.destroyed, (std::vector<int>{1, 2, 3, 0}));
}

TEST(WorkerQueue, TheThreadCarriesTheQueuesName) {
  std::string name;
  {
    CJobThread queue("named for work");
    queue.Post([&name] {
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
      name = buffer;
    });
    queue.Drain();
  }
  EXPECT_EQ(name, "named for work");
}

// A race of ours in code the codec library calls on its own threads (a
// callback of its slice threads): run on its own under ThreadSanitizer
// (test_worker_queue_race_reported), where it must be reported. The
// suppressions hide the libraries' own work only, not every race with the
// library in its stack.
TEST(WorkerQueue, DISABLED_RaceInCodeTheCodecLibraryCallsIsReported) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  ASSERT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ASSERT_NE(ctx, nullptr);
  ctx->thread_count = 4;
  ctx->thread_type = FF_THREAD_SLICE;
  ASSERT_GE(avcodec_open2(ctx, codec, nullptr), 0);
  static int jobsRun = 0;
  for (int i = 0; i < 20; ++i)
    ctx->execute(ctx, [](AVCodecContext*, void*) { return ++jobsRun, 0; }, nullptr, nullptr, 4, 0);  // unguarded
  avcodec_free_context(&ctx);
}

}  // namespace
