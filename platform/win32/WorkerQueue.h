// One thread that takes the items posted to it in order and hands each to a
// handler: work done beside the thread that posts it (a sound encoder beside
// the pictures', half a picture's rows, a file read ahead of its parser).
// The thread starts with the first item and carries the queue's name (see
// platform::NameThisThread).
#pragma once

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/win32/Thread.h"

template <class Item>
class CWorkerQueue {
 public:
  using Handler = std::function<void(Item&)>;

  // With a limit, a post waits while that many items wait: a caller ahead of
  // the thread waits for it rather than piling up work (0: no limit).
  CWorkerQueue(const char* name, Handler handler, size_t limit = 0)
      : m_name(name), m_handler(std::move(handler)), m_limit(limit) {}
  // Items that are jobs: each is called.
  explicit CWorkerQueue(const char* name)
    requires std::invocable<Item&>
      : CWorkerQueue(name, [](Item& job) { job(); }) {}
  // The item being handled is finished; those still waiting are dropped
  // without being handled.
  ~CWorkerQueue() {
    std::deque<Item> dropped;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_quit = true;
      dropped.swap(m_waiting);
    }
    m_changed.notify_all();
    dropped.clear();
    if (m_thread.joinable()) m_thread.join();
  }
  CWorkerQueue(const CWorkerQueue&) = delete;
  CWorkerQueue& operator=(const CWorkerQueue&) = delete;

  void Post(Item item) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_changed.wait(lock, [this] { return m_limit == 0 || m_waiting.size() < m_limit; });
      m_waiting.push_back(std::move(item));
      if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    }
    m_changed.notify_all();
  }

  // Returns once every item posted so far has been handled.
  void Drain() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
  }

  // The items not yet taken, in order, out of the queue: they will not be
  // handled.
  std::deque<Item> Cancel() {
    std::deque<Item> taken;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      taken.swap(m_waiting);
    }
    m_changed.notify_all();
    return taken;
  }

 private:
  void Run() {
    platform::NameThisThread(m_name);
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
      if (m_quit) return;
      {
        Item item = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_busy = true;
        lock.unlock();
        m_changed.notify_all();
        m_handler(item);
      }
      lock.lock();
      m_busy = false;
      m_changed.notify_all();
    }
  }

  const char* const m_name;
  const Handler m_handler;
  const size_t m_limit;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Item> m_waiting;
  bool m_busy = false;
  bool m_quit = false;
  std::thread m_thread;
};

// A thread for jobs.
using CJobThread = CWorkerQueue<std::function<void()>>;
