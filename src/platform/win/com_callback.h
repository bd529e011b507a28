#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nalvor::platform::win {

// The IUnknown of a COM object of ours implementing `Interfaces` (MinGW has no WRL to make them):
// each is answered for by its IID, given in the same order, and the first for IUnknown. Its
// reference count starts at one, owned by the caller; the last Release deletes it.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this);
    } else {
      find(riid, out, std::index_sequence_for<Interfaces...>{});
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(std::array<const IID*, sizeof...(Interfaces)> iids) : iids_(iids) {}
  virtual ~ComObject() = default;

 private:
  template <std::size_t... I>
  void find(REFIID riid, void** out, std::index_sequence<I...>) {
    ((*out == nullptr && IsEqualIID(riid, *iids_[I])
          ? void(*out = static_cast<std::tuple_element_t<I, std::tuple<Interfaces...>>*>(this))
          : void()),
     ...);
  }
  std::array<const IID*, sizeof...(Interfaces)> iids_;
  std::atomic<ULONG> references_{1};
};

// A COM object implementing one of WebView2's handler interfaces (a single Invoke) with a function.
template <class Interface, class... Args>
class ComCallback final : public ComObject<Interface> {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> call)
      : ComObject<Interface>({&iid}), call_(std::move(call)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::function<HRESULT(Args...)> call_;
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
