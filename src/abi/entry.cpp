// The C entry points of abi/abi.h: decode the tables, run the macro, encode
// the output, and turn every failure into a message.
#include "abi/abi.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/table.h"
#include "lib.h"

namespace {

void set_message(QvResult* out, const std::string& msg) {
  // Taken from malloc, since qv_free releases it with free. If that fails, message stays null with
  // length 0 and qv_expand still returns 1.
  out->message = static_cast<char*>(std::malloc(msg.size() ? msg.size() : 1));
  if (out->message) {
    std::memcpy(out->message, msg.data(), msg.size());
    out->message_len = msg.size();
  }
}

}  // namespace

extern "C" int qv_expand(uint32_t which, QvStream args, QvStream item, QvResult* out) {
  if (!out) return 1;
  // Zeroed before anything can fail, so qv_free may run on out whatever the outcome.
  std::memset(out, 0, sizeof *out);
  try {
    if (which > QV_MACRO_MAKE_VARULE) {
      set_message(out, "unknown macro");
      return 1;
    }
    qv::TokenStream a, i;
    if (!qv::to_stream(args, a) || !qv::to_stream(item, i)) {
      set_message(out, "malformed token table");
      return 1;
    }
    qv::TokenStream result;
    try {
      result = qv::expand_on_deep_stack(static_cast<qv::Macro>(which), a, i);
    } catch (const qv::InternalError& e) {
      set_message(out, e.message);
      return 1;
    }
    qv::export_stream(result, a, i, out);
    return 0;
  } catch (...) {
    // export_stream may have stored buffers before it threw. They are freed before the message is
    // set, because qv_free zeroes the whole result and would take the message with it.
    qv_free(out);
    set_message(out, "out of memory");
    return 1;
  }
}

extern "C" void qv_free(QvResult* res) {
  if (!res) return;
  std::free(res->tokens);
  std::free(res->text);
  std::free(res->message);
  std::memset(res, 0, sizeof *res);
}
