// The enumerator over a producer's results: full batches, the end, a producer that has not
// answered yet, and a producer that failed.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "host/services/enumerator.h"
#include "host/services/object_sink.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

// Objects for the queue: class definitions of a one-class repository.
class EnumeratorTest : public ServicesFixture {
  protected:
    void SetUp() override { Compile(kPartsMof); }
    // Fetches the class definition of ZT_Part by its path. The tests only count objects and look
    // at statuses, so one object can be queued many times.
    zr::com::ComPtr<IWbemClassObject> AnObject() {
        zr::com::ComPtr<IWbemClassObject> object;
        zr::com::Bstr path(L"ZT_Part");
        EXPECT_EQ(Connect()->GetObject(path.Get(), 0, nullptr, object.Put(), nullptr),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        return object;
    }
};

// A gate the test opens once it has seen the enumerator wait.
class Gate {
  public:
    void Open() {
        {
            // The flag changes under the mutex so that a waiter which has just seen it false
            // cannot miss the notification before it goes to sleep.
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets Wait return at once if Open came first, and sends spurious wake-ups
        // back to sleep. The gate never closes again.
        opened_.wait(lock, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Calls the enumerator and releases what it handed out, since the caller owns a reference to each
// returned object. The loop is bounded by *returned alone, so returned must not be null and the
// enumerator has to write a number no larger than count, also when it fails.
HRESULT Next(IEnumWbemClassObject* e, LONG timeout, ULONG count, ULONG* returned) {
    std::vector<IWbemClassObject*> out(count, nullptr);
    const HRESULT hr = e->Next(timeout, count, out.data(), returned);
    for (ULONG i = 0; i < *returned; ++i) out[i]->Release();
    return hr;
}

// 25 objects read in tens give 10, 10, 5 and 0. A full batch answers WBEM_S_NO_ERROR; a short or
// empty one answers WBEM_S_FALSE, which marks the end.
TEST_F(EnumeratorTest, BatchesEndWithFalse) {
    auto queue = std::make_shared<ResultQueue>();
    zr::com::ComPtr<IWbemClassObject> object = AnObject();
    for (int i = 0; i < 25; ++i) queue->Add(object.Get());
    queue->Complete(zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::ComPtr<IEnumWbemClassObject> e = Enumerator::Create(queue);
    struct Step {
        HRESULT status;
        ULONG returned;
    };
    for (const Step& step :
         {Step{zr::com::WbemHr(WBEM_S_NO_ERROR), 10}, Step{zr::com::WbemHr(WBEM_S_NO_ERROR), 10},
          Step{zr::com::WbemHr(WBEM_S_FALSE), 5}, Step{zr::com::WbemHr(WBEM_S_FALSE), 0}}) {
        // Starts at a number no step expects, so the last step passes only if the enumerator
        // really writes 0.
        ULONG returned = 99;
        EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 10, &returned), step.status);
        EXPECT_EQ(returned, step.returned);
    }
    // Reset goes back to the first object, so delivered objects must still be there: asking for 30
    // yields all 25. A timeout of 0 is enough because the queue is already complete.
    EXPECT_EQ(e->Reset(), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ULONG returned = 0;
    EXPECT_EQ(Next(e.Get(), 0, 30, &returned), zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 25u);
}

TEST_F(EnumeratorTest, SlowProducerTimesOutThenDelivers) {
    auto queue = std::make_shared<ResultQueue>();
    auto gate = std::make_shared<Gate>();
    zr::com::ComPtr<IWbemClassObject> object = AnObject();
    // The lambda holds the gate and the object by value, so both stay valid for as long as the
    // producer may run. It never calls Complete; its return value is what ends the queue.
    auto producer = std::make_shared<ProducerThread>(queue, [gate, object](ResultQueue& out) {
        out.Add(object.Get());
        gate->Wait();
        out.Add(object.Get());
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    });
    zr::com::ComPtr<IEnumWbemClassObject> e = Enumerator::Create(queue, producer);
    // Gives up the test's own reference, so the calls below must work without the test keeping the
    // producer alive.
    producer.reset();
    ULONG returned = 0;
    // The first object arrives; the second waits behind the gate, so the batch times out with one.
    EXPECT_EQ(Next(e.Get(), 50, 2, &returned), zr::com::WbemHr(WBEM_S_TIMEDOUT));
    EXPECT_EQ(returned, 1u);
    // A zero timeout only polls. The first object is already handed out and the producer is still
    // running, so the answer is a timeout with 0 objects, not the end.
    EXPECT_EQ(Next(e.Get(), 0, 1, &returned), zr::com::WbemHr(WBEM_S_TIMEDOUT));
    EXPECT_EQ(returned, 0u);
    gate->Open();
    // Waits for ten objects but gets one: the producer's completion ends the wait, and the short
    // batch then reports WBEM_S_FALSE instead of a timeout.
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 10, &returned), zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 1u);
}

TEST_F(EnumeratorTest, ProducerFailureComesAfterItsObjects) {
    auto queue = std::make_shared<ResultQueue>();
    zr::com::ComPtr<ObjectSink> sink = ObjectSink::Create(queue);
    zr::com::ComPtr<IWbemClassObject> object = AnObject();
    IWbemClassObject* batch[] = {object.Get(), object.Get()};
    ASSERT_EQ(sink->Indicate(2, batch), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // A progress status must leave the queue open; only WBEM_STATUS_COMPLETE ends it.
    ASSERT_EQ(sink->SetStatus(WBEM_STATUS_PROGRESS, zr::com::WbemHr(WBEM_S_NO_ERROR), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_FALSE(queue->IsComplete());
    ASSERT_EQ(sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_E_FAILED), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Nothing counts after the completion.
    ASSERT_EQ(sink->Indicate(1, batch), zr::com::WbemHr(WBEM_S_NO_ERROR));
    // A second completion reporting success must not replace the recorded failure, which the reads
    // below still expect.
    ASSERT_EQ(sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_S_NO_ERROR), nullptr, nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::ComPtr<IEnumWbemClassObject> e = Enumerator::Create(queue);
    ULONG returned = 0;
    // One of two objects is asked for, so the batch is full and succeeds although the failure is
    // already recorded.
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 1, &returned),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Ten are asked for and one is left. That object is delivered together with the failure, so a
    // caller must look at the returned count even when the status is an error.
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 10, &returned), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(returned, 1u);
    // The failure stays: reading again gives the same status with 0 objects.
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 10, &returned), zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(returned, 0u);
}

TEST_F(EnumeratorTest, ProducerThatReturnsAFailureWithoutCompletingFailsTheEnumeration) {
    auto queue = std::make_shared<ResultQueue>();
    // Adds nothing and never calls Complete. The infinite wait below can end only because the
    // returned failure completes the queue.
    auto producer = std::make_shared<ProducerThread>(
        queue, [](ResultQueue&) { return zr::com::WbemHr(WBEM_E_PROVIDER_FAILURE); });
    zr::com::ComPtr<IEnumWbemClassObject> e = Enumerator::Create(queue, producer);
    ULONG returned = 0;
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 10, &returned),
              zr::com::WbemHr(WBEM_E_PROVIDER_FAILURE));
}

TEST_F(EnumeratorTest, CloneContinuesFromTheSamePosition) {
    auto queue = std::make_shared<ResultQueue>();
    zr::com::ComPtr<IWbemClassObject> object = AnObject();
    for (int i = 0; i < 3; ++i) queue->Add(object.Get());
    queue->Complete(zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::ComPtr<IEnumWbemClassObject> e = Enumerator::Create(queue);
    // Skipping 2 of 3 leaves one object, and the clone takes over that position.
    ASSERT_EQ(e->Skip(static_cast<LONG>(WBEM_INFINITE), 2), zr::com::WbemHr(WBEM_S_NO_ERROR));
    zr::com::ComPtr<IEnumWbemClassObject> copy;
    ASSERT_EQ(e->Clone(copy.Put()), zr::com::WbemHr(WBEM_S_NO_ERROR));
    ULONG returned = 0;
    EXPECT_EQ(Next(copy.Get(), static_cast<LONG>(WBEM_INFINITE), 5, &returned),
              zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 1u);
    // The clone has already read the last object, yet the original still gets it: each keeps its
    // own position after cloning.
    EXPECT_EQ(Next(e.Get(), static_cast<LONG>(WBEM_INFINITE), 5, &returned), zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 1u);
    // -2 is neither a waiting time nor WBEM_INFINITE, which is -1 as a LONG, and the array pointer
    // is null too, so the call is refused.
    EXPECT_EQ(e->Next(-2, 1, nullptr, &returned), zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
}

// A result set complete from the start is enumerated without the queue: every call answers as the
// queue's enumerator does once its producer completed successfully.
TEST_F(EnumeratorTest, ListEnumeratorAnswersAsACompletedQueue) {
    zr::com::ComPtr<IWbemClassObject> object = AnObject();
    auto queue = std::make_shared<ResultQueue>();
    ListEnumerator::ObjectList list;
    for (int i = 0; i < 3; ++i) {
        queue->Add(object.Get());
        list.push_back(object);
    }
    queue->Complete(zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Each step's status and count of objects, on the enumerator, or on a clone made before it.
    auto run = [](IEnumWbemClassObject* e) {
        std::vector<std::pair<HRESULT, ULONG>> steps;
        // Records status and count together; the starting 99 would show up in the comparison if
        // one enumerator left the count unwritten.
        auto next = [&](IEnumWbemClassObject* on, LONG timeout, ULONG count) {
            ULONG returned = 99;
            steps.emplace_back(Next(on, timeout, count, &returned), returned);
        };
        // With three objects, the first three reads give 2, then 1 with WBEM_S_FALSE, then 0. The
        // next two try a bad timeout and a request for no objects.
        next(e, 0, 2);
        next(e, static_cast<LONG>(WBEM_INFINITE), 2);
        next(e, 0, 2);
        next(e, -2, 1);
        next(e, 0, 0);
        steps.emplace_back(e->Reset(), 0);
        // From the start, skipping 2 leaves the third object for both the clone and the original.
        steps.emplace_back(e->Skip(0, 2), 0);
        zr::com::ComPtr<IEnumWbemClassObject> copy;
        steps.emplace_back(e->Clone(copy.Put()), 0);
        next(copy.Get(), 0, 5);
        next(e, 0, 5);
        steps.emplace_back(e->Skip(-3, 1), 0);
        steps.emplace_back(e->Reset(), 0);
        // Skips 4 where only 3 exist, to compare how running past the end is reported.
        steps.emplace_back(e->Skip(0, 4), 0);
        ULONG returned = 0;
        steps.emplace_back(e->Next(0, 1, nullptr, &returned), returned);
        return steps;
    };
    zr::com::ComPtr<IEnumWbemClassObject> queued = Enumerator::Create(queue);
    zr::com::ComPtr<ListEnumerator> listed = ListEnumerator::Create(list);
    const auto expected = run(queued.Get());
    EXPECT_EQ(run(listed.Get()), expected);
    // The comparison above would also pass if both enumerators were wrong in the same way, so two
    // steps are checked against fixed values.
    EXPECT_EQ(expected[0], (std::pair<HRESULT, ULONG>(zr::com::WbemHr(WBEM_S_NO_ERROR), 2)));
    EXPECT_EQ(expected[1], (std::pair<HRESULT, ULONG>(zr::com::WbemHr(WBEM_S_FALSE), 1)));

    // Refilled (only done when no one else holds it), it starts over with the new object.
    listed->Refill(object.Get());
    ULONG returned = 0;
    // The run left the position at the end, so getting the one new object without a Reset shows
    // that Refill rewinds. Two were asked for, hence WBEM_S_FALSE.
    EXPECT_EQ(Next(listed.Get(), 0, 2, &returned), zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 1u);
    listed->Clear();
    // A cleared list counts as complete and empty: the answer is the end, not a timeout.
    EXPECT_EQ(Next(listed.Get(), 0, 1, &returned), zr::com::WbemHr(WBEM_S_FALSE));
    EXPECT_EQ(returned, 0u);
}

}  // namespace
}  // namespace zr::host::test
