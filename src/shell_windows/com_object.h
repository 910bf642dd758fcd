// COM objects of our own (event handlers, the environment options, the scheme registration)
// without writing IUnknown out for each: ComObject<I...> answers QueryInterface for IUnknown and
// for the interfaces given, counts its references and deletes itself at the last Release. The
// SDK's interfaces carry no __uuidof with this compiler, so their IIDs are given, in the same
// order as the interfaces.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>

namespace tandrel::shell_windows {

// COM interfaces have no virtual destructor by design: an object deletes itself in Release(),
// through ComObject's own (virtual) destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename... I>
class ComObject : public I... {
 public:
  explicit ComObject(const std::array<const IID*, sizeof...(I)>& iids) : iids_(iids) {}
  virtual ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) *out = static_cast<First*>(this);
    std::size_t k = 0;
    ((*out == nullptr && IsEqualIID(riid, *iids_[k]) ? static_cast<void>(*out = static_cast<I*>(this))
                                                     : static_cast<void>(0),
      ++k),
     ...);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  using First = std::tuple_element_t<0, std::tuple<I...>>;
  std::array<const IID*, sizeof...(I)> iids_;
  std::atomic<ULONG> refs_{1};
};

// An event or completion handler of interface `I` that calls `fn` with Invoke's arguments.
template <typename I, typename M>
class ComHandler;

template <typename I, typename... A>
class ComHandler<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> final : public ComObject<I> {
 public:
  ComHandler(const IID& iid, std::function<HRESULT(A...)> fn) : ComObject<I>({&iid}), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(A...)> fn_;
};

#pragma GCC diagnostic pop

}  // namespace tandrel::shell_windows
