#include "abi/table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "abi/text_runs.h"

namespace qv {

bool to_stream(const QvStream& in, TokenStream& out) {
  if (in.len && !in.tokens) return false;
  if (in.text_len && !in.text) return false;
  std::vector<Token> toks;
  toks.reserve(in.len);
  for (size_t i = 0; i < in.len; ++i) {
    const QvToken& q = in.tokens[i];
    Token t{TokenKind::Ident, Delimiter::None, Spacing::Alone, false, q.span, q.text_off, q.text_len};
    switch (q.kind) {
      case QV_IDENT:
        break;
      case QV_RAW_IDENT:
        t.raw = true;
        break;
      case QV_LITERAL:
        t.kind = TokenKind::Literal;
        break;
      case QV_PUNCT:
        // Punctuation carries its character as its one byte of text.
        if (q.text_len != 1 || q.text_off >= in.text_len) return false;
        t.kind = TokenKind::Punct;
        t.spacing = q.flag == QV_JOINT ? Spacing::Joint : Spacing::Alone;
        t.a = static_cast<unsigned char>(in.text[q.text_off]);
        t.len = 0;
        break;
      case QV_OPEN:
      case QV_CLOSE:
        if (q.flag > QV_NONE) return false;
        t.kind = q.kind == QV_OPEN ? TokenKind::Open : TokenKind::Close;
        t.delim = static_cast<Delimiter>(q.flag);
        t.a = 0;
        t.len = 0;
        break;
      default:
        return false;
    }
    toks.push_back(t);
  }
  return out.assign_checked(std::move(toks), std::string(in.text ? in.text : "", in.text_len));
}

namespace {

template <class T>
T* alloc_array(size_t n) {
  void* p = std::malloc(n ? n * sizeof(T) : 1);
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// The input tokens by span id, for the ids that name exactly one token:
// what a QV_SAME record may refer to. Positions number the tokens of both
// inputs, the arguments' first. The bridge numbers its tokens 1, 2, ..., so
// the ids are dense and a table indexed by id answers; with ids much sparser
// than that nothing is handed back, which is correct, only slower.
class InputIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  InputIndex(const TokenStream& args, const TokenStream& item) : args_(args), item_(item) {
    const size_t count = size_t{args.size()} + item.size();
    if (count >= kShared) return;
    SpanId max_id = 0;
    for (const TokenStream* s : {&args, &item})
      for (const Token& t : s->tokens())
        if (t.span > max_id) max_id = t.span;
    if (max_id > 16 * count + 1024) return;
    by_id_.assign(size_t{max_id} + 1, kNone);
    uint32_t pos = 0;
    for (const TokenStream* s : {&args, &item}) {
      for (const Token& t : s->tokens()) {
        if (t.span != kCallSite) by_id_[t.span] = by_id_[t.span] == kNone ? pos : kShared;
        ++pos;
      }
    }
  }

  // The position of the one input token with span `id`; kNone when no
  // token or more than one has it. (Always inlined, like the accessors
  // below: the core is built at -Og, which inlines nothing else, and
  // same_as_input asks for every token that has a span.)
  [[gnu::always_inline]] uint32_t find(SpanId id) const {
    if (id >= by_id_.size() || by_id_[id] == kShared) return kNone;
    return by_id_[id];
  }
  // The stream that holds position `pos`, and the index there.
  [[gnu::always_inline]] const TokenStream& stream(uint32_t pos) const { return pos < args_.size() ? args_ : item_; }
  [[gnu::always_inline]] uint32_t index(uint32_t pos) const { return pos < args_.size() ? pos : pos - args_.size(); }

 private:
  static constexpr uint32_t kShared = UINT32_MAX - 1;
  const TokenStream& args_;
  const TokenStream& item_;
  std::vector<uint32_t> by_id_;  // a position, or kNone / kShared
};

// For every token tree of `out` (by the index of its first token), whether it
// is identical to the input tree with the same span id: the same token with
// the same text and spacing, and for a group also the same close delimiter
// and, position for position, the same contents. One pass with a stack of
// open groups; each token is compared with the innermost group only, which
// is enough, since that group is in turn compared with its parent.
std::vector<uint8_t> same_as_input(const TokenStream& out, const InputIndex& in) {
  constexpr uint32_t kNone = InputIndex::kNone;
  const uint32_t n = out.size();
  const Token* toks = out.tokens().data();
  std::vector<uint8_t> same_buf(n, 0);
  uint8_t* same = same_buf.data();  // for an open group: whether it is the same so far
  // The input position of each token identical to the input token with its
  // span, else kNone.
  std::vector<uint32_t> at_buf(n, kNone);
  uint32_t* at = at_buf.data();
  // The open groups, innermost last, in a buffer of their own: this runs
  // for every output token, and -Og calls vector accessors.
  std::vector<uint32_t> open_buf(n);
  uint32_t* open = open_buf.data();
  uint32_t depth = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Token& t = toks[i];
    if (t.span != kCallSite) {
      const uint32_t pos = in.find(t.span);
      if (pos != kNone) {
        const TokenStream& src = in.stream(pos);
        const uint32_t j = in.index(pos);
        const Token& u = src.tokens()[j];
        bool eq = t.kind == u.kind;
        if (eq && (t.kind == TokenKind::Ident || t.kind == TokenKind::Literal)) {
          eq = t.raw == u.raw && out.text(i) == src.text(j);
        } else if (eq && t.kind == TokenKind::Punct) {
          eq = t.a == u.a && t.spacing == u.spacing;
        } else if (eq) {
          eq = t.delim == u.delim;
        }
        if (eq) at[i] = pos;
      }
    }
    if (t.kind == TokenKind::Open) {
      same[i] = at[i] != kNone;
      open[depth++] = i;
      continue;
    }
    uint32_t tree = i;
    bool ok = at[i] != kNone;
    if (t.kind == TokenKind::Close) {
      if (depth == 0) throw InternalError{"unbalanced output stream"};
      tree = open[--depth];
      // The close sits as far from the open in the input, as its partner.
      ok = ok && same[tree] && at[i] - at[tree] == i - tree &&
           in.stream(at[tree]).tokens()[in.index(at[tree])].a == in.index(at[i]);
    }
    same[tree] = ok;
    if (depth > 0) {
      const uint32_t p = open[depth - 1];
      if (!ok || at[p] == kNone || at[tree] - at[p] != tree - p) same[p] = 0;
    }
  }
  return same_buf;
}

// A text run crosses as a parenthesised group of the source, which costs
// the bridge a few calls into the compiler; a run of a few identifiers and
// puncts costs less as separate tokens.
constexpr uint32_t kMinTextRun = 4;

[[gnu::always_inline]] inline bool worth_text(const Token* toks, const TextRun& run) {
  if (run.end - run.begin >= kMinTextRun) return true;
  for (uint32_t i = run.begin; i < run.end; ++i)
    if (toks[i].kind != TokenKind::Ident && toks[i].kind != TokenKind::Punct) return true;
  return false;
}

}  // namespace

// Writes the output table of `ts` into *out (see abi/abi.h): the source of the
// output, which holds each text run worth it in parentheses, one after the
// other, then the records that give the output in order, taking the runs
// from the source in turn.
void export_stream(const TokenStream& ts, const TokenStream& args, const TokenStream& item, QvResult* out) {
  const InputIndex in(args, item);
  // At most one record per token, and the source record: the table is
  // allocated once and stored at once, so qv_free releases it on any path.
  out->tokens = alloc_array<QvToken>(size_t{ts.size()} + 1);
  QvToken* toks = out->tokens;
  size_t len = 0;
  // The text buffer: the stream's identifier and literal texts, then the
  // characters of punct records, then the source.
  const std::string& pool = ts.pool();
  std::string puncts;
  std::string source;
  if (!ts.empty()) {
    const std::vector<TextRun> run_buf = text_runs(ts);
    const std::vector<uint8_t> same_buf = same_as_input(ts, in);
    // Raw pointers: the loop visits every token that is not in a run, and
    // -Og calls rather than inlines container accessors.
    const Token* tk = ts.tokens().data();
    const uint32_t n = ts.size();
    const TextRun* runs = run_buf.data();
    const size_t nruns = run_buf.size();
    const uint8_t* same = same_buf.data();
    toks[len++] = QvToken{QV_TEXT, 0, 0, kCallSite, 0, 0};  // filled in below
    source.reserve(size_t{n} * 6);
    size_t r = 0;
    for (uint32_t i = 0; i < n;) {
      if (r < nruns && runs[r].begin == i && worth_text(tk, runs[r])) {
        const TextRun run = runs[r++];
        uint32_t trees = 0;
        for (uint32_t k = run.begin; k < run.end; k = tk[k].kind == TokenKind::Open ? tk[k].a + 1 : k + 1) ++trees;
        source += '(';
        append_run_text(ts, run, source);
        source += ')';
        toks[len++] = QvToken{QV_KEEP, 0, 0, kCallSite, 0, trees};
        i = run.end;
        continue;
      }
      if (r < nruns && runs[r].begin == i) ++r;  // a short run: its tokens go one by one
      const Token& t = tk[i];
      if (t.kind == TokenKind::Close) {
        toks[len++] = QvToken{QV_CLOSE, static_cast<uint8_t>(t.delim), 0, t.span, 0, 0};
        ++i;
        continue;
      }
      if (t.kind == TokenKind::Open && !same[i]) {
        toks[len++] = QvToken{QV_OPEN, static_cast<uint8_t>(t.delim), 0, t.span, 0, 0};
        ++i;
        continue;
      }
      if (same[i]) {
        toks[len++] = QvToken{QV_SAME, 0, 0, t.span, 0, 0};
        i = t.kind == TokenKind::Open ? t.a + 1 : i + 1;
        continue;
      }
      QvToken q{0, 0, 0, t.span, t.a, t.len};
      switch (t.kind) {
        case TokenKind::Ident:
          q.kind = t.raw ? QV_RAW_IDENT : QV_IDENT;
          break;
        case TokenKind::Literal:
          q.kind = QV_LITERAL;
          break;
        default:  // Punct
          q.kind = QV_PUNCT;
          q.flag = t.spacing == Spacing::Joint ? QV_JOINT : QV_ALONE;
          q.text_off = static_cast<uint32_t>(pool.size() + puncts.size());
          q.text_len = 1;
          puncts += static_cast<char>(t.a);
          break;
      }
      toks[len++] = q;
      ++i;
    }
    const size_t source_off = pool.size() + puncts.size();
    if (source_off + source.size() > UINT32_MAX) throw InternalError{"output text exceeds 4 GiB"};
    toks[0].text_off = static_cast<uint32_t>(source_off);
    toks[0].text_len = static_cast<uint32_t>(source.size());
  }
  out->len = len;
  // The three parts written once into the buffer that crosses.
  const size_t text_len = pool.size() + puncts.size() + source.size();
  out->text = alloc_array<char>(text_len);
  char* p = out->text;
  const std::string* const parts[] = {&pool, &puncts, &source};
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    std::memcpy(p, part->data(), part->size());
    p += part->size();
  }
  out->text_len = text_len;
}

}  // namespace qv
