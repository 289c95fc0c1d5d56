// The graph's system clock.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "platform/dshow/FilterGraph.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"
#include "platform/com/RefCounted.h"

namespace {

// Serves IReferenceClock advises from one worker thread, started on the first advise; `mutex_`
// guards the advise map, the cookie counter and `quit_`.
class CSystemClock final : public TRefCounted<IReferenceClock> {
 public:
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = Now();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                       DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!event || baseTime < 0 || streamTime < 0) return E_INVALIDARG;
    // A one-shot advise falls due at baseTime + streamTime; period 0 marks it as one-shot.
    return Add({baseTime + streamTime, 0, reinterpret_cast<HANDLE>(event)}, cookie);
  }

  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE semaphore,
                                           DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!semaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return Add({startTime, periodTime, reinterpret_cast<HANDLE>(semaphore)}, cookie);
  }

  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override {
    std::lock_guard lock(mutex_);
    // An unknown cookie, or one whose one-shot advise has already fired and been erased, gives
    // S_FALSE.
    return advises_.erase(cookie) ? S_OK : S_FALSE;
  }

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: once, signalling an event
    HANDLE handle;
  };

  // `quit_` is set under the lock before notifying, so the worker sees it whether it is waiting or
  // scanning; the join keeps the members alive until the worker has left.
  ~CSystemClock() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  static REFERENCE_TIME Now() {
    // Converts nanoseconds to 100 ns units, e.g. 1,000,000 ns gives 10,000.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
  }

  HRESULT Add(Advise a, DWORD_PTR* cookie) {
    try {
      std::lock_guard lock(mutex_);
      // Cookies start at 1, so the 0 written on failure never names a live advise.
      DWORD_PTR id = ++lastCookie_;
      advises_.emplace(id, a);
      if (!worker_.joinable()) worker_ = std::thread([this] {
        platform::NameThisThread("graph clock");
        Loop();
      });
      *cookie = id;
    } catch (const std::exception&) {
      return E_OUTOFMEMORY;
    }
    // Notifying after the lock is released makes the worker recompute its wait, in case the new
    // advise falls due before the one it was sleeping toward.
    wake_.notify_all();
    return S_OK;
  }

  void Loop() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      REFERENCE_TIME now = Now();
      REFERENCE_TIME next = INT64_MAX;
      for (auto it = advises_.begin(); it != advises_.end();) {
        Advise& a = it->second;
        if (a.due <= now) {
          if (a.period == 0) {
            SetEvent(a.handle);
            it = advises_.erase(it);
            continue;
          }
          // One release per pass, however many periods were missed: due 100, period 30, now 175
          // gives (75/30+1)*30 = 90, so the next due is 190.
          ReleaseSemaphore(a.handle, 1, nullptr);
          // Missed periods are not made up: the next one is after now.
          a.due += ((now - a.due) / a.period + 1) * a.period;
        }
        next = std::min(next, a.due);
        ++it;
      }
      // With no advises the worker sleeps until an Add or the destructor wakes it; otherwise it
      // sleeps until the earliest due time. An early wake only rescans.
      if (next == INT64_MAX)
        wake_.wait(lock);
      else
        wake_.wait_for(lock, std::chrono::nanoseconds((next - now) * 100));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<DWORD_PTR, Advise> advises_;
  DWORD_PTR lastCookie_ = 0;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace

// If allocation fails, *out is null and the result is E_OUTOFMEMORY.
HRESULT CreateSystemClock(IReferenceClock** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CSystemClock();
  return *out ? S_OK : E_OUTOFMEMORY;
}
