/* The one C entry point between the Rust bridge (src/bridge/) and the C++ core.
 *
 * A token stream crosses the boundary as a flat table of QvToken records plus
 * one text buffer. A group is an Open record, its contents, then a Close
 * record; the table must be balanced. Spans are opaque ids owned by the
 * caller: 0 is the call site, any other value is handed back unchanged.
 *
 * An output table is laid out so that the caller can build the stream with
 * few calls into its compiler. Its first record is a QV_TEXT record whose
 * text is Rust source: the runs of generated tokens at the call site (text
 * runs of abi/text_runs.h, which lex back to exactly those tokens, spacing
 * included), each in parentheses, one after the other in output order and
 * nothing else (empty when there is no run). The records after it give the
 * output in order:
 *   QV_KEEP      the next run of the source, the contents of its
 *                parentheses, which stand in the output as they are
 *                (text_len counts its trees);
 *   QV_OPEN ... QV_CLOSE
 *                a group that is not in the source, whose contents the
 *                records in between give; the caller builds it with the
 *                records' delimiter and span;
 *   QV_IDENT, QV_RAW_IDENT, QV_PUNCT, QV_LITERAL
 *                this token, which is not in the source;
 *   QV_SAME      the caller's own input tree whose first token has this
 *                span id, which the output copies unchanged (tokens, texts,
 *                spacing, spans, for a group its delimiters and contents)
 *                and which is not in the source; only an id that names
 *                exactly one input token is used so.
 * An empty output has no records at all. QV_TEXT, QV_SAME and QV_KEEP never
 * appear in an input.
 *
 * Nothing thrown inside the core crosses this boundary: qv_expand catches
 * everything and reports it as a panic message. */
#ifndef QUORVEC_DERIVE_ABI_H
#define QUORVEC_DERIVE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Values of QvToken.kind. */
enum {
  QV_IDENT = 0,     /* text: the identifier without any r# prefix */
  QV_RAW_IDENT = 1, /* text: the identifier without its r# prefix */
  QV_PUNCT = 2,     /* text: one ASCII punctuation character */
  QV_LITERAL = 3,   /* text: the literal exactly as written in source */
  QV_OPEN = 4,      /* text: empty; span: the whole group's span */
  QV_CLOSE = 5,     /* text: empty; span: the closing delimiter's span */
  QV_TEXT = 6,      /* output only, first. text: the runs as source; span: 0 */
  QV_SAME = 7,      /* output only. text: empty; span: the input tree's span id */
  QV_KEEP = 8       /* output only. text_off: 0; text_len: the run's number of trees; span: 0 */
};

/* Values of QvToken.flag for QV_OPEN and QV_CLOSE. */
enum { QV_PAREN = 0, QV_BRACE = 1, QV_BRACKET = 2, QV_NONE = 3 };

/* Values of QvToken.flag for QV_PUNCT. */
enum { QV_ALONE = 0, QV_JOINT = 1 };

/* The bit of an output span id that makes the token the macro's own code at
 * the place of the id without it: reported there, but not linted. Input span
 * ids stay below it. */
#define QV_AT_CALL_SITE 0x80000000u

/* Values of the macro argument of qv_expand, in registration order. */
enum { QV_MACRO_ULE = 0, QV_MACRO_VARULE = 1, QV_MACRO_MAKE_ULE = 2, QV_MACRO_MAKE_VARULE = 3 };

/* One token. text_off/text_len address the text buffer passed beside the table. */
typedef struct QvToken {
  uint8_t kind;
  uint8_t flag;
  uint16_t reserved;
  uint32_t span; /* 0: the call site; QV_AT_CALL_SITE set: the macro's own code at span & ~QV_AT_CALL_SITE */
  uint32_t text_off;
  uint32_t text_len;
} QvToken;

/* A token table with its text. */
typedef struct QvStream {
  const QvToken *tokens;
  size_t len;
  const char *text;
  size_t text_len;
} QvStream;

/* The result of one expansion. On success (qv_expand returned 0) tokens/text
 * hold the output stream; otherwise message holds the panic text (UTF-8,
 * not NUL-terminated). Every pointer is owned by the core and released by
 * qv_free. */
typedef struct QvResult {
  QvToken *tokens;
  size_t len;
  char *text;
  size_t text_len;
  char *message;
  size_t message_len;
} QvResult;

/* Runs macro `which` (a QV_MACRO_* value). `args` is read only for the two
 * attribute macros. Returns 0 with the output stream in *out, or 1 with a
 * panic message in *out. Never throws, never aborts. */
int qv_expand(uint32_t which, QvStream args, QvStream item, QvResult *out);

/* Releases everything qv_expand stored in *res and zeroes it. */
void qv_free(QvResult *res);

#ifdef __cplusplus
}
#endif

#endif
