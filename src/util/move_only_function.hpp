#pragma once
// `util::move_only_function`: the standard one where the library has it.
// libc++ 16 (the fuzz build's library) does not, so there a plain stand-in
// takes its place: a callable that owns what it wraps, moves but never
// copies, and is empty after being moved from. Only the plain call
// signatures R(Args...) are offered, which is all this code uses.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zentrovask::util {

#if defined(__cpp_lib_move_only_function)

template <class Signature>
using move_only_function = std::move_only_function<Signature>;

#else

template <class Signature>
class move_only_function;

template <class R, class... Args>
class move_only_function<R(Args...)> {
 public:
  move_only_function() noexcept = default;
  move_only_function(std::nullptr_t) noexcept {}
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, move_only_function> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) move_only_function(F&& f)
      : held_(std::make_unique<Held<std::decay_t<F> > >(std::forward<F>(f))) {}
  move_only_function(move_only_function&&) noexcept = default;
  move_only_function& operator=(move_only_function&&) noexcept = default;
  move_only_function& operator=(std::nullptr_t) noexcept {
    held_.reset();
    return *this;
  }

  explicit operator bool() const noexcept { return held_ != nullptr; }
  R operator()(Args... args) { return held_->call(std::forward<Args>(args)...); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args&&... args) = 0;
  };
  template <class F>
  struct Held final : Base {
    template <class G>
    explicit Held(G&& g) : f(std::forward<G>(g)) {}
    R call(Args&&... args) override {
      if constexpr (std::is_void_v<R>) {
        std::invoke(f, std::forward<Args>(args)...);
      } else {
        return std::invoke(f, std::forward<Args>(args)...);
      }
    }
    F f;
  };
  std::unique_ptr<Base> held_;
};

#endif

}  // namespace zentrovask::util
