#include "lib.h"

#include <exception>
#include <new>
#include <string>

#include "make_ule/make_ule.h"
#include "make_varule/make_varule.h"
#include "syntax/error.h"
#include "syntax/item.h"
#include "ule/ule.h"
#include "utils/platform.h"
#include "varule/varule.h"

namespace qv {

std::optional<Macro> macro_from_name(std::string_view name) {
  if (name == "ULE") return Macro::ULE;
  if (name == "VarULE") return Macro::VarULE;
  if (name == "make_ule") return Macro::MakeULE;
  if (name == "make_varule") return Macro::MakeVarULE;
  return std::nullopt;
}

TokenStream expand(Macro which, const TokenStream& args, const TokenStream& item) {
  Item it;
  Error err;
  if (!parse_item(item, it, err)) return err.to_tokens();
  switch (which) {
    case Macro::ULE:
      return ule::derive_impl(it);
    case Macro::VarULE:
      return varule::derive_impl(it, nullptr);
    case Macro::MakeULE:
    case Macro::MakeVarULE: {
      // The argument is exactly one identifier; otherwise only its error is
      // output and the item is not re-emitted.
      uint32_t id;
      if (!parse_ident(args, 0, args.size(), id, err)) return err.to_tokens();
      TokenStream ule_name;
      ule_name.append(args, id, id + 1);
      if (which == Macro::MakeULE) return make_ule::make_ule_impl(ule_name, std::move(it));
      return make_varule::make_varule_impl(ule_name, std::move(it));
    }
  }
  throw InternalError{"unknown macro"};
}

}  // namespace qv

namespace {

using namespace qv;

// How deep the parser may have to recurse on this input, an upper bound that
// is cheap to compute: groups, plus every punctuation that starts a nested
// type without a group (`<` of generic arguments and qualified paths, `&` of
// a reference, `*` of a raw pointer, `-` of a `->` return type).
size_t nesting_bound(const TokenStream& ts) {
  size_t depth = 0, max_depth = 0, starts = 0;
  for (const Token& t : ts.tokens()) {
    if (t.kind == TokenKind::Open && ++depth > max_depth) max_depth = depth;
    if (t.kind == TokenKind::Close) --depth;
    if (t.kind == TokenKind::Punct && (t.a == '<' || t.a == '&' || t.a == '*' || t.a == '-')) ++starts;
  }
  return max_depth + starts;
}

struct Job {
  Macro which;
  const TokenStream* args;
  const TokenStream* item;
  TokenStream out;
  std::string message;
  bool failed = false;
};

void run_job(Job& job) noexcept {
  try {
    job.out = expand(job.which, *job.args, *job.item);
  } catch (const InternalError& e) {
    job.failed = true;
    job.message = e.message;
  } catch (const std::bad_alloc&) {
    job.failed = true;
    job.message = "out of memory";
  } catch (const std::exception& e) {
    job.failed = true;
    job.message = e.what();
  } catch (...) {
    job.failed = true;
    job.message = "unknown internal error";
  }
}

void run_job_on_stack(void* p) noexcept { run_job(*static_cast<Job*>(p)); }

// The stack one level of nesting may take: about twice what the deepest
// recursion per level (a `fn() -> ...` or `Box<dyn Fn() -> ...>` chain) was
// measured to take, optimised and not (BENCHMARKS.md, section 5).
// AddressSanitizer's redzones make frames several times larger, so sanitizer
// builds reserve more.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QV_ADDRESS_SANITIZER)
constexpr size_t kBytesPerLevel = 8192;
#elif defined(__OPTIMIZE__)
constexpr size_t kBytesPerLevel = 1024;
#else
constexpr size_t kBytesPerLevel = 2048;
#endif

// The parser ends in an error past 100,000 nested levels, so no input needs
// a deeper stack than that.
constexpr size_t kMaxLevels = 100000;

// Runs the job on this thread when its input is shallow, else on a thread
// whose stack fits the deepest recursion the input can cause.
void run(Job& job) {
  size_t bound = nesting_bound(*job.args);
  if (size_t item_bound = nesting_bound(*job.item); item_bound > bound) bound = item_bound;
  if (bound < 256) return run_job(job);
  size_t stack = (size_t{1} << 20) + (bound < kMaxLevels ? bound : kMaxLevels) * kBytesPerLevel;
  if (run_on_stack(stack, run_job_on_stack, &job)) return;
  job.failed = true;
  job.message = "could not start a thread for a deeply nested input";
}

}  // namespace

TokenStream qv::expand_on_deep_stack(Macro which, const TokenStream& args, const TokenStream& item) {
  Job job{which, &args, &item, TokenStream(), std::string(), false};
  run(job);
  if (job.failed) throw InternalError{job.message};
  return std::move(job.out);
}

