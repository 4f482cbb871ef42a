// The sinks the host hands to providers: one that collects a request's objects into a result
// queue (optionally filtering and projecting each one), and the init sink of Initialize.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "com/com_ptr.h"
#include "com/unknown_impl.h"
#include "host/services/enumerator.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

// Turns one indicated object into what the client receives; null drops it.
using ObjectFilter = std::function<zr::com::ComPtr<IWbemClassObject>(IWbemClassObject*)>;

// Indicate adds each object to the queue (through the filter when one is given); SetStatus with
// WBEM_STATUS_COMPLETE completes the queue with the status; progress reports are ignored.
class ObjectSink final : public zr::com::UnknownImpl<IWbemObjectSink> {
  public:
    static zr::com::ComPtr<ObjectSink> Create(std::shared_ptr<ResultQueue> queue,
                                              ObjectFilter filter = nullptr);

    HRESULT Indicate(LONG count, IWbemClassObject** objects) override;
    HRESULT SetStatus(LONG flags, HRESULT result, BSTR param, IWbemClassObject* object) override;

  private:
    ObjectSink(std::shared_ptr<ResultQueue> queue, ObjectFilter filter);

    std::shared_ptr<ResultQueue> queue_;
    ObjectFilter filter_;
};

// Records the status a provider reports from Initialize.
class ProviderInitSink final : public zr::com::UnknownImpl<IWbemProviderInitSink> {
  public:
    static zr::com::ComPtr<ProviderInitSink> Create();

    HRESULT SetStatus(LONG status, LONG flags) override;
    // The reported status, or nullopt when none came within the wait.
    std::optional<LONG> WaitForStatus(std::chrono::milliseconds wait) const;

  private:
    ProviderInitSink() = default;

    mutable std::mutex mutex_;
    mutable std::condition_variable reported_;
    std::optional<LONG> status_;
};

}  // namespace zr::host
