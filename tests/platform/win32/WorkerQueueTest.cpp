#include <gtest/gtest.h>
#include <pthread.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <condition_variable>
#include <cstring>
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

// A race of ours on a picture the codec library allocated: run on its own
// under ThreadSanitizer (test_worker_queue_race_reported), where the report
// must come although the library is in the memory's stack. The suppressions
// hide the libraries' own work only.
TEST(WorkerQueue, DISABLED_RaceOnALibraryPictureIsReported) {
  AVFrame* picture = av_frame_alloc();
  picture->format = 0;  // 8-bit 4:2:0
  picture->width = 16;
  picture->height = 16;
  ASSERT_GE(av_frame_get_buffer(picture, 0), 0);
  CJobThread helper("racing helper");
  helper.Post([picture] { std::memset(picture->data[0], 1, 16); });
  picture->data[0][0] = 2;  // unguarded, while the helper may write
  helper.Drain();
  av_frame_free(&picture);
}

}  // namespace
