/*
 * Implements critical sections, event, mutex and semaphore objects and the wait functions over
 * them with standard C++ locks. A critical section keeps a lock, its owner's thread id and a
 * recursion count in the structure. Waitable objects share one process-wide StateLock: signalling
 * methods change state and gather waiters in a Wakeups while holding it, and WaitEngine::Wait
 * registers a shared Waiter on each object, then calls TrySatisfy under the lock on every wake,
 * taking objects through each type's Acquire. Pulses are kept per waiter in pulsed_, letting a
 * waiter through once without changing the object's state. Each thread lists the mutexes it owns
 * so they are marked abandoned when it ends.
 */
#include "platform/win32/Sync.h"

#include <array>
#include <span>

#include <algorithm>
#include <chrono>
#include <optional>

// ---------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  // The lock is constructed with the structure; nothing else to set up.
  if (cs) {
    cs->OwningThread.store(0, std::memory_order_relaxed);
    cs->RecursionCount = 0;
  }
}

// The spin count is ignored and the call always succeeds.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

// Entering twice on one thread gives a count of 2, and two leaves are needed before the lock is
// unlocked.
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  const DWORD me = GetCurrentThreadId();
  // Only the owner can see its own id here, so the unlocked read is safe.
  if (cs->OwningThread.load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return;
  }
  cs->Lock.lock();
  cs->OwningThread.store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return FALSE;
  const DWORD me = GetCurrentThreadId();
  if (cs->OwningThread.load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return TRUE;
  }
  // Fails at once when another thread holds the section; nothing waits.
  if (!cs->Lock.try_lock()) return FALSE;
  cs->OwningThread.store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  // A leave by a thread that does not hold the section would unlock someone
  // else's lock; ignore it.
  if (cs->OwningThread.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;
  // With a count of 2 the first leave only lowers it to 1; the second reaches 0 and unlocks.
  if (--cs->RecursionCount > 0) return;
  cs->RecursionCount = 0;
  cs->OwningThread.store(0, std::memory_order_relaxed);
  cs->Lock.unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION) {
  // The lock is released with the structure.
}

// ---------------------------------------------------------------------------
// Waitable objects

std::mutex& WaitableObject::StateLock() {
  // Never destroyed: detached threads may signal while the process exits.
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Called with StateLock held; every waiter is woken and checks the objects again itself.
void WaitableObject::NotifyWaiters(Wakeups& wake) {
  for (Waiter* w : waiters_) wake.Add(w);
}

// pulsed_ marks waiters allowed through once; with all false only the first registered waiter is
// marked, and no waiter is listed twice.
void WaitableObject::PulseWaiters(bool all, Wakeups& wake) {
  for (Waiter* w : waiters_) {
    if (std::find(pulsed_.begin(), pulsed_.end(), w) == pulsed_.end()) pulsed_.push_back(w);
    wake.Add(w);
    if (!all) break;
  }
}

namespace {

class EventObject : public WaitableObject {
 public:
  EventObject(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}

  void Set() {
    // Declared before the lock guard, so it is destroyed after the lock is let go, which is when
    // waiters are woken.
    Wakeups wake;
    std::lock_guard<std::mutex> lock(StateLock());
    signalled_ = true;
    NotifyWaiters(wake);
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(StateLock());
    signalled_ = false;
  }
  // A manual-reset event pulses every waiter, an auto-reset one only the first; either way the
  // event ends unsignalled.
  void Pulse() {
    Wakeups wake;
    std::lock_guard<std::mutex> lock(StateLock());
    PulseWaiters(manual_, wake);
    signalled_ = false;
  }

 protected:
  bool IsSignalledFor(DWORD) const override { return signalled_; }
  bool Acquire(DWORD) override {
    // An auto-reset event is cleared by the waiter that takes it; the false return means not
    // abandoned.
    if (!manual_) signalled_ = false;
    return false;
  }

 private:
  const bool manual_;
  bool signalled_;
};

class MutexObject;

// Mutexes held by a thread, so that they can be marked abandoned when the
// thread ends without releasing them.
struct OwnedMutexes {
  std::vector<MutexObject*> list;
  ~OwnedMutexes();
};
// Its destructor runs when the owning thread ends.
thread_local OwnedMutexes t_ownedMutexes;

class MutexObject : public WaitableObject {
 public:
  // Forget runs after the lock is let go; it touches only this thread's list and drops the
  // reference taken in Acquire.
  BOOL ReleaseByCurrentThread() {
    const DWORD me = GetCurrentThreadId();
    bool released = false;
    {
      Wakeups wake;
      std::lock_guard<std::mutex> lock(StateLock());
      if (owner_ != me) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
      }
      // Each acquisition adds one to the count; only the release that brings it to zero wakes
      // waiters.
      if (--count_ == 0) {
        owner_ = 0;
        released = true;
        NotifyWaiters(wake);
      }
    }
    if (released) Forget();
    return TRUE;
  }

  // Called on thread exit for every mutex the thread still owns.
  void Abandon() {
    Wakeups wake;
    std::lock_guard<std::mutex> lock(StateLock());
    // Ownership is cleared whatever the count, and the next acquirer is told of the abandonment
    // once.
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    NotifyWaiters(wake);
  }

  // Used by CreateMutexA with StateLock already held, as every Acquire runs.
  bool Take(DWORD threadId) { return Acquire(threadId); }

 protected:
  // Signalled for its owner too, which lets the owner acquire it again recursively.
  bool IsSignalledFor(DWORD threadId) const override { return owner_ == 0 || owner_ == threadId; }
  bool Acquire(DWORD threadId) override {
    if (count_++ == 0) {
      owner_ = threadId;
      // Held by the owning thread's list until released or abandoned.
      AddRef();
      t_ownedMutexes.list.push_back(this);
    }
    // Only the first acquirer after an abandonment gets true.
    const bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
  }

 private:
  void Forget() {
    auto& list = t_ownedMutexes.list;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
      list.erase(it);
      Release();
    }
  }

  DWORD owner_ = 0;
  LONG count_ = 0;
  bool abandoned_ = false;
};

OwnedMutexes::~OwnedMutexes() {
  // The reference taken in Acquire is dropped after each mutex is abandoned.
  for (MutexObject* m : list) {
    m->Abandon();
    m->Release();
  }
}

class SemaphoreObject : public WaitableObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

  BOOL Post(LONG n, LPLONG previous) {
    Wakeups wake;
    std::lock_guard<std::mutex> lock(StateLock());
    if (n <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // With maximum 5 and count 3 at most 2 may be posted; comparing against the difference avoids
    // computing count_ + n, which could overflow.
    if (n > maximum_ - count_) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = count_;
    count_ += n;
    NotifyWaiters(wake);
    return TRUE;
  }

 protected:
  bool IsSignalledFor(DWORD) const override { return count_ > 0; }
  bool Acquire(DWORD) override {
    // Each satisfied wait takes one unit.
    --count_;
    return false;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

HANDLE Publish(KernelObject* obj) { return obj->AsHandle(); }

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return Publish(new EventObject(manualReset != FALSE, initialState != FALSE));
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
  return Publish(new EventObject(manualReset != FALSE, initialState != FALSE));
}

namespace {
template <class T>
T* Lookup(HANDLE h) {
  // Any handle that KernelObject::As does not give as a T fails with ERROR_INVALID_HANDLE.
  T* obj = KernelObject::As<T>(h);
  if (!obj) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}
}  // namespace

BOOL SetEvent(HANDLE event) {
  EventObject* e = Lookup<EventObject>(event);
  if (!e) return FALSE;
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  EventObject* e = Lookup<EventObject>(event);
  if (!e) return FALSE;
  e->Reset();
  return TRUE;
}

BOOL PulseEvent(HANDLE event) {
  EventObject* e = Lookup<EventObject>(event);
  if (!e) return FALSE;
  e->Pulse();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) {
  auto* m = new MutexObject();
  // Taken under StateLock, the lock every Acquire runs under.
  if (initialOwner) {
    std::lock_guard<std::mutex> lock(WaitableObject::StateLock());
    m->Take(GetCurrentThreadId());
  }
  return Publish(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
  MutexObject* m = Lookup<MutexObject>(mutex);
  if (!m) return FALSE;
  return m->ReleaseByCurrentThread();
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
  // Rejected for a maximum of zero or less, or an initial count outside 0 to maximum, such as
  // initial 6 with maximum 5.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Publish(new SemaphoreObject(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  SemaphoreObject* s = Lookup<SemaphoreObject>(semaphore);
  if (!s) return FALSE;
  return s->Post(releaseCount, previousCount);
}

// ---------------------------------------------------------------------------
// Waiting

struct WaitEngine {
  static DWORD Wait(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    // Every object is held for the length of the wait, so that a handle
    // closed by another thread meanwhile does not free it under us.
    std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> held{};
    DWORD n = 0;
    auto releaseHeld = [&] {
      for (DWORD i = 0; i < n; ++i) held[i]->Release();
    };
    for (DWORD i = 0; i < count; ++i) {
      // Each reference taken here is dropped through releaseHeld on every return path.
      KernelObject* ref = KernelObject::Reference(handles[i]);
      auto* obj = dynamic_cast<WaitableObject*>(ref);
      if (!obj) {
        if (ref) ref->Release();
        releaseHeld();
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      // A wait-all on the same object twice could never be decided sensibly.
      if (all && std::find(held.begin(), held.begin() + n, obj) != held.begin() + n) {
        obj->Release();
        releaseHeld();
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
      }
      held[n++] = obj;
    }
    const std::span<WaitableObject* const> objs(held.data(), n);
    const DWORD me = GetCurrentThreadId();

    // A poll, or a wait on what is signalled already, decides at once and
    // needs no waiter: streaming threads poll their command events for
    // every sample.
    {
      WaitableObject::Waiter none;
      DWORD result = WAIT_TIMEOUT;
      bool decided;
      {
        std::lock_guard<std::mutex> lock(WaitableObject::StateLock());
        decided = TrySatisfy(objs, all, me, &none, &result);
      }
      // A timeout of zero makes this a poll that never registers a waiter.
      if (decided || ms == 0) {
        releaseHeld();
        return decided ? result : WAIT_TIMEOUT;
      }
    }

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (ms != INFINITE) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);

    // Shared with the signalling threads, which wake it after letting the
    // lock go (WaitableObject::Wakeups).
    const auto waiter = std::make_shared<WaitableObject::Waiter>();
    DWORD result = WAIT_TIMEOUT;
    {
      std::unique_lock<std::mutex> lock(WaitableObject::StateLock());
      // Registered under the lock, so no signal can come between the check above and the waiter
      // being listed.
      for (auto* obj : objs) obj->waiters_.push_back(waiter.get());
      for (;;) {
        if (TrySatisfy(objs, all, me, waiter.get(), &result)) break;
        if (!deadline) {
          // After any wake, spurious ones included, the loop checks the objects again.
          waiter->wake.wait(lock);
          continue;
        }
        if (waiter->wake.wait_until(lock, *deadline) == std::cv_status::timeout) {
          // One last look: the signal may have raced with the time-out.
          if (!TrySatisfy(objs, all, me, waiter.get(), &result)) result = WAIT_TIMEOUT;
          break;
        }
      }
      // The waiter and any pulses left for it are removed while the lock is still held.
      for (auto* obj : objs) {
        Erase(obj->waiters_, waiter.get());
        Erase(obj->pulsed_, waiter.get());
      }
    }
    releaseHeld();
    return result;
  }

 private:
  static bool Ready(WaitableObject* obj, DWORD me, WaitableObject::Waiter* w) {
    return obj->IsSignalledFor(me) || std::find(obj->pulsed_.begin(), obj->pulsed_.end(), w) != obj->pulsed_.end();
  }

  // Takes the objects if the wait is satisfied now; StateLock is held.
  static bool TrySatisfy(std::span<WaitableObject* const> objs, bool all, DWORD me, WaitableObject::Waiter* w,
                         DWORD* result) {
    // Wait-all takes nothing until every object is ready, then takes them all; with mutex 2 of
    // three abandoned the result is WAIT_ABANDONED_0 + 2.
    if (all) {
      for (auto* obj : objs)
        if (!Ready(obj, me, w)) return false;
      std::optional<DWORD> abandoned;
      for (DWORD i = 0; i < objs.size(); ++i) {
        if (Take(objs[i], me, w) && !abandoned) abandoned = i;
      }
      *result = abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
      return true;
    }
    // Wait-any takes the lowest ready index: with only the second object ready the result is
    // WAIT_OBJECT_0 + 1.
    for (DWORD i = 0; i < objs.size(); ++i) {
      if (Ready(objs[i], me, w)) {
        *result = (Take(objs[i], me, w) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return true;
      }
    }
    return false;
  }

  // A pulse lets the waiter through without touching the object's state.
  static bool Take(WaitableObject* obj, DWORD me, WaitableObject::Waiter* w) {
    auto it = std::find(obj->pulsed_.begin(), obj->pulsed_.end(), w);
    // A pulse is used up only when the object is not signalled anyway; otherwise the object is
    // acquired as usual and the pulse entry is erased when the wait ends.
    if (it != obj->pulsed_.end() && !obj->IsSignalledFor(me)) {
      obj->pulsed_.erase(it);
      return false;
    }
    return obj->Acquire(me);
  }

  template <class T>
  static void Erase(std::vector<T*>& v, T* item) {
    v.erase(std::remove(v.begin(), v.end(), item), v.end());
  }
};

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitEngine::Wait(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return WaitEngine::Wait(count, handles, waitAll != FALSE, milliseconds);
}
