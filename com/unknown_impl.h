// The IUnknown part of the stand-ins' own COM objects: an atomic reference count and
// QueryInterface over the listed interfaces (IUnknown answers through the first of them).
#pragma once

#include <atomic>

#include "com/unknown.h"

namespace zr::com {

template <typename... Interfaces>
class UnknownImpl : public Interfaces... {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == __uuidof(IUnknown)) {
            *object = static_cast<First*>(this);
        } else {
            ((riid == __uuidof(Interfaces) ? (*object = static_cast<Interfaces*>(this), true) : false) ||
             ...);
        }
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // True when the caller's reference is the only one: every other holder has released the
    // object, so the caller may hand it out again as a new one.
    bool IsSoleReference() const { return refs_.load(std::memory_order_acquire) == 1; }

  protected:
    UnknownImpl() = default;
    virtual ~UnknownImpl() = default;

  private:
    template <typename T, typename...>
    struct FirstOf {
        using type = T;
    };
    using First = typename FirstOf<Interfaces...>::type;

    std::atomic<ULONG> refs_{1};
};

}  // namespace zr::com
