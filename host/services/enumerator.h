// The results of one request as a client reads them: a queue that a producer (a provider's sink,
// or the host itself) fills and completes, and IEnumWbemClassObject over it with WMI's time-outs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "com/unknown_impl.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

// Objects in the order produced, then one completion status. Thread-safe.
class ResultQueue {
  public:
    void Add(IWbemClassObject* object);
    // The first completion counts; later ones (and objects added after it) are ignored.
    void Complete(HRESULT status);
    bool IsComplete() const;
    // Waits without limit for the completion; the producer's status.
    HRESULT WaitForCompletion() const;
    // Waits until the queue holds more than `cursor + count - 1` objects, is complete, or the
    // deadline passes (nullopt: no deadline); copies up to count objects from cursor on.
    // Returns whether the queue was complete when it returned, and its status then.
    struct Batch {
        std::vector<zr::com::ComPtr<IWbemClassObject>> objects;
        bool complete = false;
        HRESULT status = zr::com::WbemHr(WBEM_S_NO_ERROR);
    };
    Batch Take(std::size_t cursor, std::size_t count,
               std::optional<std::chrono::steady_clock::time_point> deadline) const;
    // Everything so far (after WaitForCompletion: everything).
    std::vector<zr::com::ComPtr<IWbemClassObject>> Objects() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<zr::com::ComPtr<IWbemClassObject>> objects_;
    bool complete_ = false;
    HRESULT status_ = zr::com::WbemHr(WBEM_S_NO_ERROR);
};

// A producer running on a thread of the host; joined when the last enumerator over its queue goes.
class ProducerThread {
  public:
    // Runs produce(queue) on a new thread; when it returns without completing the queue, the queue
    // is completed with the status it returned.
    ProducerThread(std::shared_ptr<ResultQueue> queue, std::function<HRESULT(ResultQueue&)> produce);
    ~ProducerThread();
    ProducerThread(const ProducerThread&) = delete;
    ProducerThread& operator=(const ProducerThread&) = delete;

  private:
    std::thread thread_;
};

// IEnumWbemClassObject over a queue.
//   Next: WBEM_S_NO_ERROR when count objects came back; WBEM_S_FALSE when the producer completed
//   successfully with fewer left; WBEM_S_TIMEDOUT when the time-out (ms, or WBEM_INFINITE) passed
//   first, with the objects that had arrived; the producer's failure status once the objects it
//   delivered are exhausted (those still pending are handed out with it).
//   Reset goes back to the first object (every object is kept); Clone shares the queue at the same
//   position.
class Enumerator final : public zr::com::UnknownImpl<IEnumWbemClassObject> {
  public:
    static zr::com::ComPtr<IEnumWbemClassObject> Create(std::shared_ptr<ResultQueue> queue,
                                                        std::shared_ptr<ProducerThread> producer = nullptr);

    HRESULT Reset() override;
    HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override;
    HRESULT NextAsync(ULONG count, IWbemObjectSink* sink) override;
    HRESULT Clone(IEnumWbemClassObject** copy) override;
    HRESULT Skip(LONG timeout, ULONG count) override;

  private:
    Enumerator(std::shared_ptr<ResultQueue> queue, std::shared_ptr<ProducerThread> producer,
               std::size_t cursor);
    // Takes up to count objects within the time-out; the status Next returns.
    HRESULT TakeBatch(LONG timeout, ULONG count, std::vector<zr::com::ComPtr<IWbemClassObject>>* out);

    std::shared_ptr<ResultQueue> queue_;
    std::shared_ptr<ProducerThread> producer_;
    std::mutex cursor_mutex_;
    std::size_t cursor_;
};

// IEnumWbemClassObject over a result set that was complete before the enumerator was made (class
// definitions, a request answered on the calling thread): Next neither waits nor locks, with the
// statuses of Enumerator over a queue completed successfully. A time-out is still checked for
// its value. Clone copies the list at the same position.
class ListEnumerator final : public zr::com::UnknownImpl<IEnumWbemClassObject> {
  public:
    using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;
    static zr::com::ComPtr<ListEnumerator> Create(ObjectList objects);
    // Starts over with other objects, keeping the list's storage: only for an enumerator that no
    // one else holds (IsSoleReference).
    void Refill(IWbemClassObject* object);
    void Clear();
    // Reset, for the holder of the one reference.
    void Rewind() { cursor_.store(0, std::memory_order_relaxed); }
    bool HoldsOnly(const IWbemClassObject* object) const {
        return objects_.size() == 1 && objects_.front().Get() == object;
    }

    HRESULT Reset() override;
    HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override;
    HRESULT NextAsync(ULONG count, IWbemObjectSink* sink) override;
    HRESULT Clone(IEnumWbemClassObject** copy) override;
    HRESULT Skip(LONG timeout, ULONG count) override;

  private:
    ListEnumerator(ObjectList objects, std::size_t cursor);
    // Moves the cursor over up to count objects; the first of them, and how many.
    std::size_t Claim(ULONG count, std::size_t* first);
    static HRESULT StatusOf(std::size_t taken, ULONG count) {
        return taken == count ? zr::com::WbemHr(WBEM_S_NO_ERROR) : zr::com::WbemHr(WBEM_S_FALSE);
    }

    ObjectList objects_;  // not changed while another holder may read it
    std::atomic<std::size_t> cursor_;
};

}  // namespace zr::host
