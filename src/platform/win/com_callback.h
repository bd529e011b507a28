#pragma once
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace nalvor::platform::win {

// A COM object implementing one of WebView2's handler interfaces (a single Invoke) with a function;
// MinGW has no WRL to make them. Its reference count starts at one, owned by the caller.
template <class Interface, class... Args>
class ComCallback final : public Interface {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> call)
      : iid_(iid), call_(std::move(call)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  const IID& iid_;
  std::function<HRESULT(Args...)> call_;
  std::atomic<ULONG> references_{1};
};

// Holds one reference of a COM object and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : p_(adopted) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }
  void reset(T* adopted = nullptr) {
    if (p_) p_->Release();
    p_ = adopted;
  }
  // Takes a new reference of an object handed in by a callback.
  void share(T* object) {
    if (object) object->AddRef();
    reset(object);
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace nalvor::platform::win
