// The four macro entry points of the core, shared by the rustc bridge, the
// quorvec-expand tool, the tests and the benchmarks.
#ifndef QUORVEC_LIB_H
#define QUORVEC_LIB_H

#include <optional>
#include <string_view>

#include "syntax/tokens.h"

namespace qv {

// The macros in registration order.
enum class Macro : uint8_t { ULE, VarULE, MakeULE, MakeVarULE };

// Maps the name a user writes ("ULE", "VarULE", "make_ule", "make_varule")
// to its macro; nothing for any other name or for a macro not built yet.
std::optional<Macro> macro_from_name(std::string_view name);

// Runs one macro exactly as rustc would: `args` is the attribute's argument
// stream (ignored by the derives), `item` the annotated item. Returns the
// output stream, compile errors included. Throws InternalError when a broken
// internal invariant ends the call; nothing else escapes.
TokenStream expand(Macro which, const TokenStream& args, const TokenStream& item);

// Runs `expand` as the C entry point does: an input nested past a bound runs
// on a thread whose stack fits the deepest recursion it can cause, so that
// no input overflows the caller's stack. Throws InternalError as `expand`
// does, and also when that thread cannot be started.
TokenStream expand_on_deep_stack(Macro which, const TokenStream& args, const TokenStream& item);

}  // namespace qv

#endif
