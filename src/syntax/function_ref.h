// A non-owning reference to a callable, for callbacks that run only during
// the call that receives them (a template's writers, a per-field handler).
#ifndef QUORVEC_SYNTAX_FUNCTION_REF_H
#define QUORVEC_SYNTAX_FUNCTION_REF_H

#include <type_traits>
#include <utility>

namespace qv {

template <class Signature>
class FunctionRef;

// Refers to any callable object with the signature `R(Args...)`, a lambda
// with captures included, without copying it or allocating. It does not
// extend the callable's life: a FunctionRef made from a temporary (a lambda
// written in an argument list) is valid until the end of that full
// expression, which is as long as the callee may use it.
template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                              std::is_object_v<std::remove_reference_t<F>> &&
                                              std::is_invocable_r_v<R, const std::remove_reference_t<F>&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit, so that a lambda converts where a FunctionRef is expected
      : obj_(static_cast<const void*>(&f)), call_(&invoke<std::remove_reference_t<F>>) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  template <class F>
  static R invoke(const void* obj, Args... args) {
    return (*static_cast<const F*>(obj))(std::forward<Args>(args)...);
  }

  const void* obj_;
  R (*call_)(const void*, Args...);
};

}  // namespace qv

#endif
