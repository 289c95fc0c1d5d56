// The IUnknown of a small object of the platform that answers for one
// interface: it counts its references and deletes itself when the last goes.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"
#include "platform/win32/Types.h"

// `I` is the interface the object is handed out as; `Bases` are the
// interfaces `I` derives from that a caller may ask for too.
template <class I, class... Bases>
class TRefCounted : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == uuidof<I>() || ((riid == uuidof<Bases>()) || ...)) {
      *ppv = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~TRefCounted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};
