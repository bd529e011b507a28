#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace nalvor::platform {

namespace asio = boost::asio;

// A one-shot result that one coroutine awaits and some event handler settles. The waiter resumes
// through the event loop, after the handler that settled it has finished: a reply is fully
// dispatched before its requester goes on.
template <class T>
class Promise {
 public:
  Promise() : state_(std::make_shared<State>()) {}

  bool settled() const { return state_->settled; }

  void resolve(T value) {
    if (state_->settled) return;
    state_->value = std::move(value);
    settle();
  }

  void reject(std::exception_ptr error) {
    if (state_->settled) return;
    state_->error = std::move(error);
    settle();
  }

  asio::awaitable<T> wait() {
    auto state = state_;
    // Named, not a temporary of the co_await expression: g++ 12 destroys such a temporary twice,
    // which releases `state` once too often (a use after free that AddressSanitizer shows).
    auto initiate = [state](auto handler) {
      using Handler = std::decay_t<decltype(handler)>;
      state->executor = asio::get_associated_executor(handler);
      state->waiter = std::make_unique<WaiterOf<Handler>>(std::move(handler));
      if (state->settled) resume(state);
    };
    auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                               void(std::exception_ptr, std::optional<T>)>(
        initiate, asio::use_awaitable);
    co_return std::move(*value);
  }

 private:
  // The suspended coroutine's completion handler, type-erased and move-only.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(std::exception_ptr error, std::optional<T> value) = 0;
  };
  template <class Handler>
  struct WaiterOf final : Waiter {
    explicit WaiterOf(Handler h) : handler(std::move(h)) {}
    void resume(std::exception_ptr error, std::optional<T> value) override {
      std::move(handler)(std::move(error), std::move(value));
    }
    Handler handler;
  };

  struct State {
    bool settled = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::unique_ptr<Waiter> waiter;
    asio::any_io_executor executor;
  };

  static void resume(const std::shared_ptr<State>& state) {
    asio::post(state->executor, [waiter = std::move(state->waiter), state]() mutable {
      waiter->resume(state->error, std::move(state->value));
    });
  }

  void settle() {
    state_->settled = true;
    if (state_->waiter) resume(state_);
  }

  std::shared_ptr<State> state_;
};

struct Done {};

// Starts a coroutine on the executor; a failure that escapes it goes to `onError` (never silently
// lost, never thrown out of the event loop).
template <class Executor>
void spawn(Executor executor, asio::awaitable<void> task,
           std::function<void(std::exception_ptr)> onError) {
  asio::co_spawn(executor, std::move(task), [onError = std::move(onError)](std::exception_ptr e) {
    if (e && onError) onError(e);
  });
}

// The message of a failure, for status texts and logs.
inline std::string messageOf(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
  return {};
}

}  // namespace nalvor::platform
