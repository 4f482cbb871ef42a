/*
 * Carries the results of a request from their producer to the clients that read them. A producer
 * adds objects to a ResultQueue and completes it; each Enumerator reads from its own cursor
 * through TakeBatch, which waits on the queue and turns the outcome into a WMI status. Reading
 * copies objects and leaves them in the queue, so Reset and clones can go over them again.
 * ListEnumerator gives the same statuses for a list that is already finished, with an atomic
 * cursor in place of the lock and the wait.
 */
#include "host/services/enumerator.h"

#include <algorithm>

namespace zr::host {

void ResultQueue::Add(IWbemClassObject* object) {
    if (object == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock that Complete takes, so a reader that has seen the end never
        // finds the queue longer afterwards.
        if (complete_) return;
        objects_.emplace_back(object);
    }
    // Wakes all waiters, because clones may be waiting at different cursors and each has to test
    // its own condition. The lock is released first so that they don't wake only to block on it.
    changed_.notify_all();
}

void ResultQueue::Complete(HRESULT status) {
    {
        std::lock_guard lock(mutex_);
        if (complete_) return;
        complete_ = true;
        // Set together with complete_ under the lock: whoever sees the flag also sees the final
        // status.
        status_ = status;
    }
    changed_.notify_all();
}

bool ResultQueue::IsComplete() const {
    std::lock_guard lock(mutex_);
    return complete_;
}

HRESULT ResultQueue::WaitForCompletion() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return complete_; });
    return status_;
}

ResultQueue::Batch ResultQueue::Take(std::size_t cursor, std::size_t count,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) const {
    std::unique_lock lock(mutex_);
    // With cursor 4 and count 3 the wait ends at 7 objects, or earlier on completion. A count of 0
    // doesn't wait, as a cursor doesn't run past the objects it was advanced over.
    auto ready = [&] { return complete_ || objects_.size() >= cursor + count; };
    if (deadline) {
        changed_.wait_until(lock, *deadline, ready);
    } else {
        changed_.wait(lock, ready);
    }
    Batch batch;
    batch.complete = complete_;
    batch.status = status_;
    // Also reached after a time-out or an early completion, so the batch may hold fewer than count
    // objects, or none.
    for (std::size_t i = cursor; i < objects_.size() && batch.objects.size() < count; ++i) {
        batch.objects.push_back(objects_[i]);
    }
    return batch;
}

std::vector<zr::com::ComPtr<IWbemClassObject>> ResultQueue::Objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
}

ProducerThread::ProducerThread(std::shared_ptr<ResultQueue> queue,
                               std::function<HRESULT(ResultQueue&)> produce)
    : thread_([queue = std::move(queue), produce = std::move(produce)] {
          // The thread has its own share of the queue, so the queue lives at least until produce
          // has returned. Since the queue is completed right after that, produce must have added
          // its objects by then; later ones are dropped.
          const HRESULT status = produce(*queue);
          // A producer that returned without a completion (a provider that failed its call
          // without SetStatus, or the host's own producers) completes with what it returned.
          if (FAILED(status) || !queue->IsComplete()) queue->Complete(status);
      }) {}

ProducerThread::~ProducerThread() {
    // Blocks until produce has returned; destroying a joinable std::thread would end the process.
    if (thread_.joinable()) thread_.join();
}

zr::com::ComPtr<IEnumWbemClassObject> Enumerator::Create(std::shared_ptr<ResultQueue> queue,
                                                         std::shared_ptr<ProducerThread> producer) {
    return zr::com::ComPtr<IEnumWbemClassObject>::Adopt(
        new Enumerator(std::move(queue), std::move(producer), 0));
}

Enumerator::Enumerator(std::shared_ptr<ResultQueue> queue, std::shared_ptr<ProducerThread> producer,
                       std::size_t cursor)
    : queue_(std::move(queue)), producer_(std::move(producer)), cursor_(cursor) {}

HRESULT Enumerator::Reset() {
    std::lock_guard lock(cursor_mutex_);
    cursor_ = 0;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Shared by Next, NextAsync and Skip. A full batch is reported as success even when the producer
// failed; the failure shows on the first call that comes up short. With 2 of 3 requested objects
// there, the result is those 2 with WBEM_S_TIMEDOUT while the queue is open, and WBEM_S_FALSE or
// the failure status once it is complete.
HRESULT Enumerator::TakeBatch(LONG timeout, ULONG count,
                              std::vector<zr::com::ComPtr<IWbemClassObject>>* out) {
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE))
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout != static_cast<LONG>(WBEM_INFINITE))
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    // Held across the wait, so that two callers on one enumerator get consecutive ranges and not
    // the same objects twice.
    std::lock_guard lock(cursor_mutex_);
    ResultQueue::Batch batch = queue_->Take(cursor_, count, deadline);
    // Advances by what was taken, not by count, so after a short batch the next call continues at
    // the first object not yet delivered.
    cursor_ += batch.objects.size();
    *out = std::move(batch.objects);
    if (out->size() == count) return zr::com::WbemHr(WBEM_S_NO_ERROR);
    if (!batch.complete) return zr::com::WbemHr(WBEM_S_TIMEDOUT);
    return FAILED(batch.status) ? batch.status : zr::com::WbemHr(WBEM_S_FALSE);
}

HRESULT Enumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) {
    if (returned == nullptr || (objects == nullptr && count > 0))
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *returned = 0;
    std::vector<zr::com::ComPtr<IWbemClassObject>> batch;
    const HRESULT status = TakeBatch(timeout, count, &batch);
    // The batch's reference passes to the caller, who must release it; the queue keeps its own,
    // which Reset and clones rely on.
    for (auto& object : batch) objects[(*returned)++] = object.Detach();
    return status;
}

// Waits on the calling thread and calls the sink before it returns. The outcome of the read goes
// to the sink through SetStatus; the return value only says that the request was accepted.
HRESULT Enumerator::NextAsync(ULONG count, IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::vector<zr::com::ComPtr<IWbemClassObject>> batch;
    const HRESULT status = TakeBatch(static_cast<LONG>(WBEM_INFINITE), count, &batch);
    std::vector<IWbemClassObject*> raw;
    for (auto& object : batch) raw.push_back(object.Get());
    if (!raw.empty()) sink->Indicate(static_cast<LONG>(raw.size()), raw.data());
    sink->SetStatus(WBEM_STATUS_COMPLETE, status, nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Enumerator::Clone(IEnumWbemClassObject** copy) {
    if (copy == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    // Keeps the cursor from moving while it is copied. The copy also shares the producer, so the
    // thread isn't joined while either enumerator remains.
    std::lock_guard lock(cursor_mutex_);
    *copy = new Enumerator(queue_, producer_, cursor_);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Takes the objects as Next does and lets them go, so it waits and reports just as Next would.
HRESULT Enumerator::Skip(LONG timeout, ULONG count) {
    std::vector<zr::com::ComPtr<IWbemClassObject>> batch;
    return TakeBatch(timeout, count, &batch);
}

zr::com::ComPtr<ListEnumerator> ListEnumerator::Create(ObjectList objects) {
    return zr::com::ComPtr<ListEnumerator>::Adopt(new ListEnumerator(std::move(objects), 0));
}

ListEnumerator::ListEnumerator(ObjectList objects, std::size_t cursor)
    : objects_(std::move(objects)), cursor_(cursor) {}

void ListEnumerator::Refill(IWbemClassObject* object) {
    objects_.clear();
    objects_.emplace_back(object);
    cursor_.store(0, std::memory_order_relaxed);
}

void ListEnumerator::Clear() {
    objects_.clear();
    cursor_.store(0, std::memory_order_relaxed);
}

// Reserves a range without a lock. With 5 objects, cursor 3 and count 4, it takes 2 and moves the
// cursor to 5; the next call takes 0 and leaves it there. A failed exchange reloads cursor, so
// taken is worked out again from the new position. Relaxed order is enough because the cursor
// publishes no other data: the list doesn't change while it is shared.
inline std::size_t ListEnumerator::Claim(ULONG count, std::size_t* first) {
    const std::size_t size = objects_.size();
    std::size_t cursor = cursor_.load(std::memory_order_relaxed);
    std::size_t taken = 0;
    do {
        taken = std::min<std::size_t>(count, size - std::min(cursor, size));
    } while (taken > 0 && !cursor_.compare_exchange_weak(cursor, cursor + taken, std::memory_order_relaxed));
    *first = cursor;
    return taken;
}

HRESULT ListEnumerator::Reset() {
    cursor_.store(0, std::memory_order_relaxed);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT ListEnumerator::Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) {
    if (returned == nullptr || (objects == nullptr && count > 0))
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *returned = 0;
    // Checked before Claim, so a rejected call doesn't move the cursor.
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE))
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::size_t first = 0;
    const std::size_t taken = Claim(count, &first);
    for (std::size_t i = 0; i < taken; ++i) {
        IWbemClassObject* object = objects_[first + i].Get();
        // The list keeps its reference for Reset, so the caller needs one of its own.
        object->AddRef();
        objects[i] = object;
    }
    *returned = static_cast<ULONG>(taken);
    return StatusOf(taken, count);
}

HRESULT ListEnumerator::NextAsync(ULONG count, IWbemObjectSink* sink) {
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::size_t first = 0;
    const std::size_t taken = Claim(count, &first);
    std::vector<IWbemClassObject*> raw;
    // Borrowed pointers: the list holds the objects while the sink is called.
    for (std::size_t i = 0; i < taken; ++i) raw.push_back(objects_[first + i].Get());
    if (!raw.empty()) sink->Indicate(static_cast<LONG>(raw.size()), raw.data());
    sink->SetStatus(WBEM_STATUS_COMPLETE, StatusOf(taken, count), nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT ListEnumerator::Clone(IEnumWbemClassObject** copy) {
    if (copy == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *copy = new ListEnumerator(objects_, cursor_.load(std::memory_order_relaxed));
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT ListEnumerator::Skip(LONG timeout, ULONG count) {
    if (timeout < 0 && timeout != static_cast<LONG>(WBEM_INFINITE))
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    std::size_t first = 0;
    return StatusOf(Claim(count, &first), count);
}

}  // namespace zr::host
