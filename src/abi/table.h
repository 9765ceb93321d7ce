// The token tables of the C ABI (abi/abi.h) on the core's side: an input
// table decoded into a TokenStream, and an output stream encoded into the
// table the bridge rebuilds it from.
#ifndef QUORVEC_ABI_TABLE_H
#define QUORVEC_ABI_TABLE_H

#include "abi/abi.h"
#include "syntax/tokens.h"

namespace qv {

// Decodes an input table into `out`, checking every record and matching the
// groups. Returns false for a malformed or unbalanced table.
bool to_stream(const QvStream& in, TokenStream& out);

// Writes the output table of `ts` into *out (see abi/abi.h): the source of
// the output, which holds each text run worth it in parentheses, one after
// the other, then the records that give the output in order. A tree equal
// to an input tree of `args` or `item` with the same span id becomes one
// QV_SAME record. Everything stored in *out is for qv_free to release, also
// when this throws (std::bad_alloc, or InternalError for an unbalanced
// stream or a text past 4 GiB).
void export_stream(const TokenStream& ts, const TokenStream& args, const TokenStream& item, QvResult* out);

}  // namespace qv

#endif
