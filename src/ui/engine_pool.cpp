#include "ui/engine_pool.h"

#include <utility>

#include "platform/workers.h"

namespace orvane::ui {
namespace {

unsigned worker_count(const EnginePoolLimits& limits) {
  if (limits.workers > 0) return limits.workers;
  return static_cast<unsigned>(workers::budget());
}

}  // namespace

EnginePool::Ticket::Ticket(Ticket&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), bytes_(other.bytes_), engine_(other.engine_) {}

EnginePool::Ticket& EnginePool::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (pool_ != nullptr) pool_->release(bytes_, engine_);
    pool_ = std::exchange(other.pool_, nullptr);
    bytes_ = other.bytes_;
    engine_ = other.engine_;
  }
  return *this;
}

EnginePool::Ticket::~Ticket() {
  if (pool_ != nullptr) pool_->release(bytes_, engine_);
}

EnginePool::EnginePool(const EnginePoolLimits& limits)
    : workers_(worker_count(limits)), limits_(limits), threads_(workers_) {}

EnginePool::~EnginePool() {
  join();
}

std::optional<EnginePool::Ticket> EnginePool::admit(std::uint64_t body_bytes, bool engine) {
  const std::lock_guard lock(mutex_);
  if (requests_ > 0) {
    if (engine && engine_requests_ >= workers_ + limits_.max_waiting) return std::nullopt;
    // A lone request may exceed the limit, so the room left is clamped at zero instead of
    // wrapping: with limit 100 and 150 held, 100 - min(150, 100) = 0.
    if (body_bytes > limits_.max_body_bytes - std::min(body_bytes_, limits_.max_body_bytes)) {
      return std::nullopt;
    }
  }
  ++requests_;
  if (engine) ++engine_requests_;
  body_bytes_ += body_bytes;
  return Ticket(this, body_bytes, engine);
}

void EnginePool::release(std::uint64_t bytes, bool engine) {
  const std::lock_guard lock(mutex_);
  --requests_;
  if (engine) --engine_requests_;
  body_bytes_ -= bytes;
}

asio::any_io_executor EnginePool::executor() {
  return threads_.get_executor();
}

void EnginePool::join() {
  threads_.join();
}

}  // namespace orvane::ui
