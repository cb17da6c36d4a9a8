// Engine work away from the network threads. A fixed set of worker threads, as many as the worker
// budget (platform/workers.h), runs the requests that need the PDF engine, so slow documents never
// hold up the page or the reading of other requests.
// Admission, decided as soon as a request head has been read, bounds what the server holds at
// once: the engine requests in it (running, waiting or still uploading) and the request body bytes
// of all requests together. Thread-safe.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace orvane::ui {

struct EnginePoolLimits {
  unsigned workers = 0;              // 0: the worker budget
  std::size_t max_waiting = 0;       // engine requests admitted beyond the busy workers
  std::uint64_t max_body_bytes = 0;  // request body bytes held by all admitted requests together
};

class EnginePool {
 public:
  // One admitted request: gives its bytes and its place back when destroyed.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class EnginePool;
    Ticket(EnginePool* pool, std::uint64_t bytes, bool engine)
        : pool_(pool), bytes_(bytes), engine_(engine) {}
    EnginePool* pool_;
    std::uint64_t bytes_;
    bool engine_;
  };

  explicit EnginePool(const EnginePoolLimits& limits);
  // Waits for the work already handed to the workers.
  ~EnginePool();
  EnginePool(const EnginePool&) = delete;
  EnginePool& operator=(const EnginePool&) = delete;

  // A ticket for a request with `body_bytes` of body that will (`engine`) or will not use a
  // worker; nullopt when admitting it would pass a bound. A request alone is always admitted.
  [[nodiscard]] std::optional<Ticket> admit(std::uint64_t body_bytes, bool engine);

  // Where admitted engine work runs.
  [[nodiscard]] asio::any_io_executor executor();

  [[nodiscard]] unsigned workers() const { return workers_; }

  // Blocks until the work handed to the workers so far is done.
  void join();

 private:
  void release(std::uint64_t bytes, bool engine);

  unsigned workers_;
  EnginePoolLimits limits_;
  asio::thread_pool threads_;
  std::mutex mutex_;
  std::size_t engine_requests_ = 0;
  std::size_t requests_ = 0;
  std::uint64_t body_bytes_ = 0;
};

}  // namespace orvane::ui
