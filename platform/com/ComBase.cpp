/*
 * Provides in-process COM runtime calls: a per-thread apartment count, a process-wide table from
 * CLSIDs to creator functions, task memory on the C heap, GUID/string conversion and random GUIDs.
 * CoRegisterClass fills the table. CoCreateInstance looks a creator up and calls it directly.
 * CoGetClassObject wraps the creator in a small factory. Both paths go through CreateFromTable, so
 * their aggregation and result checks match. Objects are only created in-process; any other class
 * context gets REGDB_E_CLASSNOTREG.
 */
#include "platform/com/ComBase.h"
#include "platform/com/RefCounted.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <random>
#include <shared_mutex>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------------------
// Apartments

struct ApartmentState {
  // Number of CoInitializeEx calls on this thread that have not yet been matched by
  // CoUninitialize; mode is set by the call that takes it from 0.
  ULONG count = 0;
  DWORD mode = COINIT_MULTITHREADED;
};
// thread_local, so each thread keeps its own apartment count and mode, as COM initialisation is
// per thread.
thread_local ApartmentState t_apartment;

// ---------------------------------------------------------------------------
// Class table

struct ClassEntry {
  CreateInstanceFn create;
  std::wstring name;
};

class ClassTable {
 public:
  static ClassTable& Instance() {
    // Never destroyed: objects may still be created from other threads or
    // from static destructors while the process ends.
    static ClassTable* table = new ClassTable;
    return *table;
  }

  bool Register(REFCLSID clsid, CreateInstanceFn fn, const wchar_t* name) {
    std::unique_lock lock(mutex_);
    // Registering a CLSID again replaces its creator and name and returns false, which
    // CoRegisterClass reports as S_FALSE.
    auto [it, inserted] = entries_.insert_or_assign(clsid, ClassEntry{fn, name ? name : L""});
    return inserted;
  }
  bool Revoke(REFCLSID clsid) {
    std::unique_lock lock(mutex_);
    return entries_.erase(clsid) != 0;
  }
  // Only the function pointer leaves the lock, so the creator can run unlocked and may itself
  // register or create classes.
  CreateInstanceFn Find(REFCLSID clsid) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(clsid);
    return it == entries_.end() ? nullptr : it->second.create;
  }
  std::wstring Name(REFCLSID clsid) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(clsid);
    return it == entries_.end() ? std::wstring() : it->second.name;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<GUID, ClassEntry> entries_;
};

bool HasInprocContext(DWORD clsctx) { return (clsctx & CLSCTX_INPROC) != 0; }

// Creation with the checks CoCreateInstance and class factories share. The
// creator is called without any lock held, since creating one object often
// creates others.
HRESULT CreateFromTable(CreateInstanceFn fn, IUnknown* outer, REFIID riid, void** ppv) {
  // An outer object may only ask for IUnknown, as aggregation needs the inner object's own
  // IUnknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr;
  try {
    hr = fn(outer, riid, ppv);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // A creator that reports success without giving a pointer becomes E_UNEXPECTED. Any failure
  // leaves *ppv null, whatever the creator wrote.
  if (SUCCEEDED(hr) && *ppv == nullptr) hr = E_UNEXPECTED;
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

class CTableClassFactory final : public TRefCounted<IClassFactory> {
 public:
  explicit CTableClassFactory(CreateInstanceFn fn) : fn_(fn) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CreateFromTable(fn_, outer, riid, ppv);
  }
  // No server to keep loaded in-process, so locking does nothing.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  // Private destructor: the object can only end through Release.
  ~CTableClassFactory() = default;
  CreateInstanceFn fn_;
};

// ---------------------------------------------------------------------------
// Task allocator object

class CTaskMalloc final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *ppv = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // One immortal instance per process; counting it would be pointless.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void* STDMETHODCALLTYPE Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  void STDMETHODCALLTYPE Free(void* pv) override { CoTaskMemFree(pv); }
  SIZE_T STDMETHODCALLTYPE GetSize(void* pv) override {
    // A null pointer reports size -1, since there is no block to measure.
    return pv ? malloc_usable_size(pv) : static_cast<SIZE_T>(-1);
  }
  // The heap cannot tell its own blocks from others: "don't know".
  int STDMETHODCALLTYPE DidAlloc(void* pv) override { return pv ? -1 : 0; }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

}  // namespace

// ---------------------------------------------------------------------------

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
  constexpr DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (reserved || (coinit & ~known)) return E_INVALIDARG;
  // Only the apartment-threaded bit decides the mode; the other accepted flags are ignored. For
  // example, a first call with APARTMENTTHREADED gives S_OK. A second with MULTITHREADED gives
  // RPC_E_CHANGED_MODE. A second with APARTMENTTHREADED gives S_FALSE and makes the count 2.
  DWORD mode = coinit & COINIT_APARTMENTTHREADED;
  ApartmentState& state = t_apartment;
  if (state.count > 0) {
    if (state.mode != mode) return RPC_E_CHANGED_MODE;
    ++state.count;
    return S_FALSE;
  }
  state.mode = mode;
  state.count = 1;
  return S_OK;
}

// Extra calls at count 0 do nothing. The next CoInitializeEx after the count reaches 0 may choose
// a new mode.
void CoUninitialize() {
  ApartmentState& state = t_apartment;
  if (state.count > 0) --state.count;
}

HRESULT CoRegisterClass(REFCLSID clsid, CreateInstanceFn fn, const wchar_t* name) {
  if (!fn) return E_POINTER;
  try {
    return ClassTable::Instance().Register(clsid, fn, name) ? S_OK : S_FALSE;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoRevokeClass(REFCLSID clsid) { return ClassTable::Instance().Revoke(clsid) ? S_OK : REGDB_E_CLASSNOTREG; }

std::wstring CoGetRegisteredClassName(REFCLSID clsid) { return ClassTable::Instance().Name(clsid); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  // Only in-process contexts are served; no other server kind exists here.
  if (!HasInprocContext(clsctx)) return REGDB_E_CLASSNOTREG;
  CreateInstanceFn fn = ClassTable::Instance().Find(clsid);
  if (!fn) return REGDB_E_CLASSNOTREG;
  return CreateFromTable(fn, outer, riid, ppv);
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, COSERVERINFO*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!HasInprocContext(clsctx)) return REGDB_E_CLASSNOTREG;
  CreateInstanceFn fn = ClassTable::Instance().Find(clsid);
  if (!fn) return REGDB_E_CLASSNOTREG;
  // Each call makes a new factory bound to the creator found now; revoking the class later does
  // not affect a factory already handed out.
  CTableClassFactory* factory;
  try {
    factory = new CTableClassFactory(fn);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The caller's reference comes from QueryInterface. The reference from construction is dropped
  // next, so a failed query leaves nothing behind.
  HRESULT hr = factory->QueryInterface(riid, ppv);
  factory->Release();
  return hr;
}

// ---------------------------------------------------------------------------

void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

// A zero size frees the block and returns null, rather than passing 0 to realloc.
void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  // On failure realloc keeps the old block, which stays the caller's.
  return std::realloc(pv, cb);
}

void CoTaskMemFree(void* pv) { std::free(pv); }

HRESULT CoGetMalloc(DWORD memctx, IMalloc** malloc) {
  if (!malloc) return E_INVALIDARG;
  *malloc = nullptr;
  // Only the task allocator exists, and every call returns the same static instance.
  if (memctx != MEMCTX_TASK) return E_INVALIDARG;
  static CTaskMalloc instance;
  *malloc = &instance;
  return S_OK;
}

// ---------------------------------------------------------------------------

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  // The text must begin with a brace. On any failure the output stays GUID_NULL.
  if (!text || text[0] != L'{') return CO_E_CLASSSTRING;
  return GuidFromString(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return CLSIDFromString(text, iid); }

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  // Returns the characters written including the terminator, or 0 when the buffer is shorter than
  // GUID_STRING_CHARS.
  if (!buffer || cchMax < GUID_STRING_CHARS) return 0;
  std::wstring s = GuidToStringW(guid);
  std::wmemcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(GUID_STRING_CHARS * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, GUID_STRING_CHARS);
  return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  // Each thread seeds its own engine once from eight random_device values, so threads neither
  // share state nor need a lock.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  // Two 64-bit draws fill all 16 bytes; the version and variant bits are then overwritten.
  uint64_t a = engine();
  uint64_t b = engine();
  std::memcpy(guid, &a, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(guid) + 8, &b, 8);
  guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);  // version 4
  guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}
