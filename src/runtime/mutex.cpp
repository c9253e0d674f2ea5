#include "runtime/mutex.hpp"

#include <algorithm>
#include <list>
#include <mutex>

#include "runtime/detail/waiter.hpp"

namespace vantrel::runtime::detail {

struct MutexCore::Impl {
  std::mutex mutex;
  bool locked = false;
  std::list<WaiterPtr> queue;  // while non-empty, locked stays true: unlock hands over, nobody barges
};

MutexCore::MutexCore() : impl_(std::make_shared<Impl>()) {}

bool MutexCore::try_lock() {
  std::lock_guard lk(impl_->mutex);
  if (impl_->locked) return false;
  impl_->locked = true;
  return true;
}

Async<void> MutexCore::lock() {
  auto cs = co_await asio::this_coro::cancellation_state;
  throw_if_aborted(cs);
  if (try_lock()) co_return;
  auto impl = impl_;
  // GCC 12: named, not a temporary in the co_await; see common/workarounds.hpp.
  auto park = [impl](WaiterPtr w) {
    std::unique_lock lk(impl->mutex);
    if (!impl->locked) {
      impl->locked = true;
      lk.unlock();
      complete(std::move(w), {}, true);
      return;
    }
    impl->queue.push_back(w);
    if (w->slot.is_connected()) {
      w->slot.assign([impl, w](asio::cancellation_type) {
        std::unique_lock lk(impl->mutex);
        auto it = std::find(impl->queue.begin(), impl->queue.end(), w);
        if (it == impl->queue.end()) return;  // already handed the lock; see below
        impl->queue.erase(it);
        lk.unlock();
        complete(w, asio::error::operation_aborted, false);
      });
    }
  };
  auto op = suspend(std::move(park));
  co_await std::move(op);
  // Handed the lock just as the abort came: pass it on rather than run on with it.
  auto after = co_await asio::this_coro::cancellation_state;
  if (after.cancelled() != asio::cancellation_type::none) {
    unlock();
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

std::size_t MutexCore::waiting() const {
  std::lock_guard lk(impl_->mutex);
  return impl_->queue.size();
}

void MutexCore::unlock() {
  WaiterPtr next;
  {
    std::lock_guard lk(impl_->mutex);
    if (impl_->queue.empty()) {
      impl_->locked = false;
      return;
    }
    next = std::move(impl_->queue.front());
    impl_->queue.pop_front();
  }
  complete(std::move(next), {}, true);
}

}  // namespace vantrel::runtime::detail
