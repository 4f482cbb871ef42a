/*
 * Receives what providers report and passes it to the waiting side of the host. ObjectSink feeds a
 * ResultQueue, whose rules on completion and late objects apply to it; ProviderInitSink holds a
 * single status that another thread can wait for.
 */
#include "host/services/object_sink.h"

namespace zr::host {

zr::com::ComPtr<ObjectSink> ObjectSink::Create(std::shared_ptr<ResultQueue> queue, ObjectFilter filter) {
    return zr::com::ComPtr<ObjectSink>::Adopt(new ObjectSink(std::move(queue), std::move(filter)));
}

ObjectSink::ObjectSink(std::shared_ptr<ResultQueue> queue, ObjectFilter filter)
    : queue_(std::move(queue)), filter_(std::move(filter)) {}

HRESULT ObjectSink::Indicate(LONG count, IWbemClassObject** objects) {
    if (count < 0 || (count > 0 && objects == nullptr)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    for (LONG i = 0; i < count; ++i) {
        if (objects[i] == nullptr) continue;
        // The filter runs before the queue is locked, so a slow one doesn't hold up readers.
        if (filter_) {
            zr::com::ComPtr<IWbemClassObject> kept = filter_(objects[i]);
            if (kept) queue_->Add(kept.Get());
        } else {
            queue_->Add(objects[i]);
        }
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT ObjectSink::SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) {
    if (flags == WBEM_STATUS_COMPLETE) queue_->Complete(result);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

zr::com::ComPtr<ProviderInitSink> ProviderInitSink::Create() {
    return zr::com::ComPtr<ProviderInitSink>::Adopt(new ProviderInitSink());
}

HRESULT ProviderInitSink::SetStatus(LONG status, LONG) {
    {
        std::lock_guard lock(mutex_);
        // The first report counts; later ones don't change what a waiter has already been told.
        if (!status_) status_ = status;
    }
    reported_.notify_all();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

std::optional<LONG> ProviderInitSink::WaitForStatus(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    // The predicate makes a status reported before the wait return at once, and keeps spurious
    // wake-ups from ending it early.
    reported_.wait_for(lock, wait, [this] { return status_.has_value(); });
    return status_;
}

}  // namespace zr::host
