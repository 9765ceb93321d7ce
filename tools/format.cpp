#include "format.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/printer.h"

namespace qv {
namespace {

// The class of the last thing written on a line, which decides the space
// before the next one.
enum class Cls : uint8_t {
  LineStart,     // nothing yet on this line
  Word,          // identifier, literal
  Lifetime,      // 'a
  Keyword,       // a keyword other than self, Self, super, crate
  Open,          // ( or [
  Close,         // ) or ]
  BraceOpen,     // {
  BraceClose,    // }
  PathSep,       // ::
  Binop,         // spaced operator: = + == -> => && ...
  Prefix,        // unary & * - ! ?Sized, and #, $, ~
  Range,         // .. ..= ...
  Postfix,       // the ? operator
  Comma,         // ,
  Semi,          // ;
  Colon,         // :
  Dot,           // .
  AngleOpen,     // < of generics or a qualified path
  AngleClose,    // > of generics or a qualified path
  MacroBang,     // ! of a macro call
  ClosureOpen,   // | opening closure parameters
  ClosureClose,  // | closing closure parameters, or ||
};

// Whether the tokens are read as a type (item headers, field types, generic
// arguments) or as an expression (bodies, attribute contents).
enum class Ctx : uint8_t { Type, Expr };

// What the members of a brace group are: struct fields, enum variants, or
// the fields of a struct literal.
enum class Member : uint8_t { Field, Variant, Value };

// What a brace group stands for where it appears.
enum class Brace : uint8_t { Block, SimpleBlock, Match, StructLit, Macro };

constexpr uint32_t kMaxFormatDepth = 200;   // deeper nesting falls back to print()
constexpr size_t kMaxWidth = 100;           // rustfmt's line width
constexpr size_t kStructLitWidth = 18;      // rustfmt's widest single-line struct literal body
constexpr size_t kStructVariantWidth = 35;  // ... and enum variant body
constexpr size_t kCallWidth = 60;           // ... and call arguments
constexpr size_t kChainWidth = 60;          // ... and method chains
constexpr size_t kAttrCallWidth = 70;       // ... and the arguments in an attribute

// The binding strength of a binary operator, for breaking a long
// expression at its loosest operators; 0 for one that is not broken at
// (assignments, arrows).
int precedence(std::string_view op) {
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=") return 3;
  if (op == "|") return 4;
  if (op == "^") return 5;
  if (op == "&") return 6;
  if (op == "<<" || op == ">>") return 7;
  if (op == "+" || op == "-") return 8;
  if (op == "*" || op == "/" || op == "%") return 9;
  return 0;
}

bool is_keyword(std::string_view s) {
  static constexpr std::string_view kKeywords[] = {
      "as",     "async",  "await", "break", "const", "continue", "dyn", "else",  "enum",  "extern", "fn",  "for",
      "if",     "impl",   "in",    "let",   "loop",  "match",    "mod", "move",  "mut",   "pub",    "ref", "return",
      "static", "struct", "trait", "type",  "union", "unsafe",   "use", "where", "while", "yield"};
  for (std::string_view k : kKeywords) {
    if (s == k) return true;
  }
  return false;
}

// Two adjacent punctuation characters that would lex as one operator (or
// open a comment) when written together.
bool joinable(char a, char b) {
  static constexpr std::string_view kPairs[] = {"::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=",
                                                "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "<-", "//", "/*", "*/"};
  for (std::string_view p : kPairs) {
    if (p[0] == a && p[1] == b) return true;
  }
  return false;
}

// True after an atom that ends an operand, so that a following `&`, `*`,
// `-`, `|` or `<` is a binary operator rather than the start of an operand.
bool ends_operand(Cls c) {
  return c == Cls::Word || c == Cls::Close || c == Cls::BraceClose || c == Cls::AngleClose || c == Cls::Postfix;
}

// Writes one stream as formatted text. Every layout decision that depends
// on width is taken by writing the range in question with a scratch
// Formatter, flat (one line, nothing nested tried) or up to its first line
// break, so each trial costs one bounded pass.
class Formatter {
 public:
  // The plain text of each group too deep to follow, by its open token:
  // shared by a formatter and its scratch formatters, so that each such
  // group is printed once however often the layouts above it are tried.
  using RawTexts = std::map<uint32_t, std::string>;

  Formatter(const TokenStream& ts, RawTexts& raw) : ts_(ts), raw_(&raw) {}

  std::string run() {
    items(0, ts_.size(), true);
    while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\n')) out_.pop_back();
    return out_;
  }

  // What measure() found.
  struct Measure {
    std::string text;
    bool too_long = false;
    bool multiline = false;
    bool one_line_within(size_t width) const { return !too_long && !multiline && text.size() <= width; }
  };
  // One atom written at the top level of a measured run (not inside a
  // group): the index of its first token, its class and its text.
  struct TopAtom {
    uint32_t index;
    Cls cls;
    std::string text;
  };
  // An empty scratch formatter for a range of this one: the same depth,
  // indentation and attribute context, and the same texts of deep groups.
  Formatter scratch() const {
    Formatter f(ts_, *raw_);
    f.depth_ = depth_;
    f.indent_ = indent_;
    f.in_attribute_ = in_attribute_;
    return f;
  }
  // A scratch formatter that goes on from this one's position: its column
  // and previous atom too.
  Formatter continuing() const {
    Formatter f = scratch();
    f.out_.assign(column(), ' ');
    f.prev_ = prev_;
    f.prev_kw_ = prev_kw_;
    return f;
  }

  // The text of [b, e) written on one fresh line, for the width decisions
  // of single-line forms. It is written flat (nothing nested is wrapped or
  // tried), so that measuring costs one pass. Writing stops once the text
  // passes `budget` or needs a second line; the flags say which. `atoms`,
  // when given, receives the atoms of the top level.
  Measure measure(uint32_t b, uint32_t e, Ctx ctx, size_t budget, std::vector<TopAtom>* atoms = nullptr) const {
    Formatter f = scratch();
    f.budget_ = budget;
    f.flat_ = true;
    f.top_atoms_ = atoms;
    f.inline_run(b, e, ctx);
    return Measure{std::move(f.out_), f.overflow_ && !f.multiline_, f.multiline_};
  }

 private:
  // Per-run state of inline writing: one per group level.
  struct Level {
    Ctx ctx;
    uint32_t angles = 0;      // open generic brackets
    bool closure = false;     // inside closure parameters
    bool cond = false;        // after if/while/match/for, before its block
    bool cond_match = false;  // ... and the keyword was match
    bool as_type = false;     // in the type after `as`
    bool fn_params = false;   // after `fn`: the next parentheses hold parameters
    bool block_next = false;  // after a closure's `-> Type`: the next braces are its body
    bool impl_args = false;   // after `impl`: the next generic brackets are its parameters
  };

  const TokenStream& ts_;
  RawTexts* raw_;
  std::string out_;
  uint32_t indent_ = 0;
  uint32_t depth_ = 0;
  size_t budget_ = SIZE_MAX;                   // see measure()
  bool overflow_ = false;                      // past the budget, or flat and on a second line: writing stops
  bool flat_ = false;                          // measuring: see measure()
  bool multiline_ = false;                     // flat or first_line_, and a second line was needed
  bool first_line_ = false;                    // a trial: writing stops at the first line break
  bool no_overflow_ = false;                   // a trial: no nested overflow_last trials
  bool trial_ = false;                         // a trial(): no nested joined_child trials
  bool failed_ = false;                        // a qualified path found no layout within its width
  size_t reserve_ = 0;                         // columns kept free after the expression being written
  std::vector<TopAtom>* top_atoms_ = nullptr;  // measuring: records the atoms of the outermost run
  bool in_attribute_ = false;                  // writing an attribute
  Cls prev_ = Cls::LineStart;
  std::string_view prev_kw_;       // the keyword when prev_ is Keyword
  bool prev_alone_punct_ = false;  // the last character written is an alone punct
  bool prev_joint_punct_ = false;  // ... a punct joint to the next token
  char prev_char_ = 0;
  bool prev_digits_ = false;     // the last atom is a number without a `.` (see the Dot case)
  bool prev_float_dot_ = false;  // the last atom is a literal ending in `.`, as `1.`
  bool prev_impl_gt_ = false;    // the last atom closes an impl's generic parameters

  // --- Writing -----------------------------------------------------------

  void newline() {
    if (flat_ || first_line_) {
      multiline_ = overflow_ = true;
      return;
    }
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    prev_ = Cls::LineStart;
  }
  void blank_line() {
    newline();
    if (!out_.empty() && (out_.size() < 2 || out_[out_.size() - 2] != '\n')) out_ += '\n';
  }
  // The column the next atom starts at (a fresh line's indentation is
  // written with its first atom).
  size_t column() const {
    if (prev_ == Cls::LineStart && (out_.empty() || out_.back() == '\n')) return indent_ * 4;
    size_t nl = out_.rfind('\n');
    return nl == std::string::npos ? out_.size() : out_.size() - nl - 1;
  }

  bool space_before(Cls next, std::string_view text) const {
    switch (prev_) {
      case Cls::LineStart:
      case Cls::Open:
      case Cls::AngleOpen:
      case Cls::Prefix:
      case Cls::PathSep:
      case Cls::Dot:
      case Cls::Range:
      case Cls::ClosureOpen:
        return false;
      case Cls::MacroBang:
        return next == Cls::BraceOpen;
      case Cls::BraceOpen:
        return next != Cls::BraceClose;
      default:
        break;
    }
    switch (next) {
      case Cls::Comma:
      case Cls::Semi:
      case Cls::Colon:
      case Cls::Close:
      case Cls::AngleClose:
      case Cls::Postfix:
      case Cls::MacroBang:
        return false;
      case Cls::ClosureClose:
        return text != "|";  // `|x|` closes tight; an empty `||` is spaced like an operand
      case Cls::Dot:
        return prev_digits_ || prev_float_dot_;  // `1 .0`, `1. .x`: written together, one float
      case Cls::Range:
      case Cls::PathSep:
        // `impl<'a> ::core::...`: the trait's path is not a segment of the parameters.
        if (next == Cls::PathSep && prev_impl_gt_) return true;
        return !ends_operand(prev_) || prev_float_dot_;
      case Cls::Open:
        if (prev_ == Cls::Keyword) return prev_kw_ != "fn" && prev_kw_ != "pub";
        return !ends_operand(prev_);
      case Cls::AngleOpen:
        if (prev_ == Cls::Keyword) return prev_kw_ != "impl" && prev_kw_ != "for";
        return prev_ != Cls::Word;
      default:
        break;
    }
    return true;
  }

  // Writes one atom of class `cls` with the space the atom before asks for.
  // `first_punct` says that it starts with a punct, `last_alone_punct` that
  // it ends with one that was alone in the stream; `kw` names a keyword.
  void emit(Cls cls, std::string_view text, bool first_punct, bool last_alone_punct, std::string_view kw = {}) {
    if (prev_ == Cls::LineStart) {
      if (!out_.empty() && out_.back() == '\n') out_.append(indent_ * 4, ' ');
    } else if (first_punct && prev_joint_punct_ && !text.empty() && joinable(prev_char_, text[0]) &&
               !(prev_char_ == '/' && (text[0] == '/' || text[0] == '*'))) {
      // Joint puncts that form an operator stay together (`>=` after a
      // generic argument list still reads as rustc lexed it).
    } else if (space_before(cls, text)) {
      out_ += ' ';
    } else if (first_punct && prev_alone_punct_ && !text.empty() && joinable(prev_char_, text[0]) &&
               !(cls == prev_ && (cls == Cls::AngleClose || cls == Cls::AngleOpen))) {
      // Generic brackets print together as rustfmt writes them (`Vec<Vec<u8>>`):
      // rustc's parser splits `>>` and `<<` there, so their meaning stays.
      out_ += ' ';
    }
    out_ += text;
    if (out_.size() > budget_) overflow_ = true;
    prev_ = cls;
    prev_kw_ = kw;
    prev_alone_punct_ = last_alone_punct;
    prev_joint_punct_ = false;
    prev_char_ = text.empty() ? 0 : text.back();
    prev_digits_ = prev_float_dot_ = prev_impl_gt_ = false;
  }
  void emit_raw_text(const std::string& text) {
    if (prev_ == Cls::LineStart && !out_.empty() && out_.back() == '\n') out_.append(indent_ * 4, ' ');
    out_ += text;
    if (out_.size() > budget_) overflow_ = true;
  }

  // --- Token helpers -----------------------------------------------------

  bool is_kw(uint32_t i, uint32_t e, std::string_view s) const { return i < e && ts_.is_ident(i, s); }
  bool is_p(uint32_t i, uint32_t e, char c) const { return i < e && ts_.is_punct(i, c); }
  bool joint(uint32_t i) const { return ts_[i].kind == TokenKind::Punct && ts_[i].spacing == Spacing::Joint; }
  bool is_brace(uint32_t i, uint32_t e) const { return i < e && ts_.is_open(i, Delimiter::Brace); }
  // The keyword `s` at i of a range starting at b: not the name of a lifetime (`'where`).
  bool keyword_at(uint32_t i, uint32_t b, std::string_view s) const {
    return ts_.is_ident(i, s) && !(i > b && ts_.is_punct(i - 1, '\''));
  }
  // `=>` at i.
  // (Not the `=` of `^=>`, which lexes `^=` `>`: a joint punct before it takes it.)
  bool fat_arrow(uint32_t i, uint32_t e) const {
    return is_p(i, e, '=') && joint(i) && is_p(i + 1, e, '>') &&
           !(i > 0 && ts_[i - 1].kind == TokenKind::Punct && joint(i - 1));
  }

  // The end of the attribute that starts at i (`#` or `#!` then a bracket
  // group), or i when there is none.
  uint32_t attr_end(uint32_t i, uint32_t e) const {
    if (!is_p(i, e, '#')) return i;
    uint32_t j = i + 1;
    if (is_p(j, e, '!')) ++j;
    if (j < e && ts_.is_open(j, Delimiter::Bracket)) return ts_.next(j);
    return i;
  }

  // Splits [b, e) at the top-level commas that are not inside generic
  // brackets. Each part ends just past its comma (or at e).
  std::vector<uint32_t> split_commas(uint32_t b, uint32_t e, Ctx ctx) const {
    std::vector<uint32_t> ends;
    uint32_t angles = 0;
    bool prev_operand = false, prev_pathsep = false;
    bool as_type = false;  // in the type after `as`, whose `<` opens generics
    for (uint32_t i = b; i < e; i = ts_.next(i)) {
      const Token& t = ts_[i];
      bool operand = t.kind == TokenKind::Ident || t.kind == TokenKind::Literal || t.kind == TokenKind::Open;
      bool pathsep = false;
      if (t.kind == TokenKind::Ident && !t.raw && angles == 0 && ts_.text(i) == "as") as_type = true;
      if (t.kind == TokenKind::Punct) {
        const char c = static_cast<char>(t.a);
        if (as_type && angles == 0 && c != '<' && c != '&' && c != '*' && c != ':' && c != '\'') as_type = false;
        const bool after_joint = i > b && joint(i - 1) && ts_[i - 1].kind == TokenKind::Punct;
        const char before = after_joint ? static_cast<char>(ts_[i - 1].a) : 0;
        if (c == '<' && (ctx == Ctx::Type || angles > 0 || as_type || prev_pathsep || !prev_operand) && before != '<') {
          ++angles;
        } else if (c == '<' && before == '<' && angles > 0) {
          ++angles;
        } else if (c == '>' && angles > 0 && before != '-' && before != '=') {
          --angles;
          operand = true;
        } else if (c == ',' && angles == 0) {
          ends.push_back(i + 1);
        }
        pathsep = c == ':' && after_joint && before == ':';
      }
      prev_operand = operand;
      prev_pathsep = pathsep;
    }
    if (ends.empty() || ends.back() != e) ends.push_back(e);
    return ends;
  }

  // --- Inline writing ----------------------------------------------------

  // Writes the tokens [b, e) on the current line (blocks inside still open
  // lines of their own).
  void inline_run(uint32_t b, uint32_t e, Ctx ctx) {
    Level lv{ctx};
    std::vector<TopAtom>* record = top_atoms_;
    top_atoms_ = nullptr;  // nested runs are not the top level
    uint32_t i = b;
    while (i < e && !overflow_) {
      if (record != nullptr) {
        const size_t before = out_.size();
        const uint32_t start = i;
        const bool closure = lv.closure;
        i = inline_step(i, e, lv);
        size_t from = before;
        while (from < out_.size() && out_[from] == ' ') ++from;
        record->push_back(TopAtom{start, closure ? Cls::ClosureOpen : prev_, out_.substr(from)});
        continue;
      }
      i = inline_step(i, e, lv);
    }
  }

  // Writes the token (or operator, or group) at i of an inline run; returns the index past it.
  uint32_t inline_step(uint32_t i, uint32_t e, Level& lv) {
    const Token& t = ts_[i];
    switch (t.kind) {
      case TokenKind::Ident:
        i = ident(i, lv);
        break;
      case TokenKind::Literal: {
        emit(Cls::Word, ts_.text(i), false, false);
        std::string_view s = ts_.text(i);
        // A number without a `.` would take a following `.` into itself.
        prev_digits_ = !s.empty() && s[0] >= '0' && s[0] <= '9' && s.find('.') == std::string_view::npos;
        prev_float_dot_ = !s.empty() && s.back() == '.';
        ++i;
        break;
      }
      case TokenKind::Punct:
        i = punct(i, e, lv);
        break;
      case TokenKind::Open:
        i = group(i, e, lv);
        break;
      case TokenKind::Close:  // unbalanced range: write as is
        emit(Cls::Close,
             std::string(1, t.delim == Delimiter::Paren     ? ')'
                            : t.delim == Delimiter::Bracket ? ']'
                                                            : '}'),
             false, false);
        ++i;
        break;
    }
    return i;
  }

  uint32_t ident(uint32_t i, Level& lv) {
    std::string_view s = ts_.text(i);
    const Token& t = ts_[i];
    if (!t.raw && is_keyword(s)) {
      emit(Cls::Keyword, s, false, false, s);
      if (s == "as") lv.as_type = true;
      if (s == "fn") lv.fn_params = true;
      if (s == "impl") lv.impl_args = i + 1 < ts_.size() && ts_.is_punct(i + 1, '<');
      if (lv.ctx == Ctx::Expr && (s == "if" || s == "while" || s == "match" || s == "for")) {
        lv.cond = true;
        lv.cond_match = s == "match";
      }
      return i + 1;
    }
    if (t.raw) {
      emit(Cls::Word, std::string("r#") + std::string(s), false, false);
    } else {
      emit(Cls::Word, s, false, false);
    }
    return i + 1;
  }

  uint32_t punct(uint32_t i, uint32_t e, Level& lv) {
    const char c = static_cast<char>(ts_[i].a);
    // The type after `as` ends where an operator or separator follows it.
    if (lv.as_type && lv.angles == 0 && c != '<' && c != '&' && c != '*' && c != ':' && c != '\'') {
      lv.as_type = false;
    }
    auto next_is = [&](uint32_t k, char d) { return joint(k) && is_p(k + 1, e, d); };
    auto op = [&](uint32_t n, Cls cls) {
      std::string text;
      for (uint32_t k = 0; k < n; ++k) text += static_cast<char>(ts_[i + k].a);
      emit(cls, text, true, !joint(i + n - 1));
      prev_joint_punct_ = joint(i + n - 1) && i + n < e && ts_[i + n].kind == TokenKind::Punct;
      return i + n;
    };
    const bool operand_before = ends_operand(prev_);
    switch (c) {
      case '\'':
        if (i + 1 < e && ts_[i + 1].kind == TokenKind::Ident) {
          std::string text = "'";
          if (ts_[i + 1].raw) text += "r#";
          text += ts_.text(i + 1);
          emit(Cls::Lifetime, text, true, false);
          return i + 2;
        }
        return op(1, Cls::Prefix);
      case ':':
        if (next_is(i, ':')) return op(2, Cls::PathSep);
        return op(1, Cls::Colon);
      case ',':
        return op(1, Cls::Comma);
      case ';':
        return op(1, Cls::Semi);
      case '.':
        if (next_is(i, '.')) {
          if (next_is(i + 1, '.') || next_is(i + 1, '=')) return op(3, Cls::Range);
          return op(2, Cls::Range);
        }
        // `1.max()` is safe; `1.0`, `1.+` and `1.;` would lex `1.` as a float.
        if (i + 1 < e && ts_[i + 1].kind == TokenKind::Ident) prev_digits_ = false;
        return op(1, Cls::Dot);
      case '=':
        if (next_is(i, '>') || next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      case '-':
        if (next_is(i, '>')) {
          // A return type follows; in an expression it is a closure's, whose body comes next.
          if (lv.ctx == Ctx::Expr) lv.as_type = lv.block_next = true;
          return op(2, Cls::Binop);
        }
        if (next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, operand_before ? Cls::Binop : Cls::Prefix);
      case '<': {
        if (lv.ctx == Ctx::Expr && lv.angles == 0 && !lv.as_type && !operand_before && !flat_) {
          const uint32_t past = qualified_path(i, e);
          if (past != i) return past;
        }
        if (lv.ctx == Ctx::Type || lv.angles > 0 || lv.as_type || !operand_before) {
          ++lv.angles;
          return op(1, Cls::AngleOpen);
        }
        if (next_is(i, '<')) return next_is(i + 1, '=') ? op(3, Cls::Binop) : op(2, Cls::Binop);
        if (next_is(i, '=') || next_is(i, '-')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      }
      case '>':
        if (lv.angles > 0) {
          const bool closes_impl = --lv.angles == 0 && lv.impl_args;
          if (closes_impl) lv.impl_args = false;
          const uint32_t past = op(1, Cls::AngleClose);
          prev_impl_gt_ = closes_impl;
          return past;
        }
        if (next_is(i, '>')) return next_is(i + 1, '=') ? op(3, Cls::Binop) : op(2, Cls::Binop);
        if (next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      case '&':
        if (!operand_before) return op(1, Cls::Prefix);
        if (next_is(i, '&') || next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      case '*':
        if (!operand_before) return op(1, Cls::Prefix);
        if (next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      case '|':
        if (lv.closure) {
          lv.closure = false;
          return op(1, Cls::ClosureClose);
        }
        if (lv.ctx == Ctx::Expr && !operand_before) {
          if (next_is(i, '|')) return op(2, Cls::ClosureClose);
          lv.closure = true;
          return op(1, Cls::ClosureOpen);
        }
        if (next_is(i, '|') || next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      case '!':
        if (next_is(i, '=')) return op(2, Cls::Binop);
        if (prev_ == Cls::Word && i + 1 < e && ts_[i + 1].kind == TokenKind::Open) return op(1, Cls::MacroBang);
        return op(1, Cls::Prefix);
      case '?':
        return op(1, operand_before ? Cls::Postfix : Cls::Prefix);
      case '#':
      case '$':
      case '~':
        return op(1, Cls::Prefix);
      case '+':
      case '/':
      case '%':
      case '^':
        if (next_is(i, '=')) return op(2, Cls::Binop);
        return op(1, Cls::Binop);
      default:  // @ and anything else
        return op(1, Cls::Binop);
    }
  }

  // The `>` that closes the `<` at i, or e.
  uint32_t angle_close(uint32_t i, uint32_t e) const {
    uint32_t depth = 0;
    for (uint32_t k = i; k < e; k = ts_.next(k)) {
      if (ts_[k].kind != TokenKind::Punct) continue;
      const bool after_joint = k > i && ts_[k - 1].kind == TokenKind::Punct && joint(k - 1);
      const char before = after_joint ? static_cast<char>(ts_[k - 1].a) : 0;
      if (ts_.is_punct(k, '<')) ++depth;
      if (ts_.is_punct(k, '>') && before != '-' && before != '=' && --depth == 0) return k;
    }
    return e;
  }

  // Writes the qualified path `<T as Tr<A, B>>::f` that starts at i as
  // rustfmt lays it out, and returns the index past its `>`; or returns i,
  // having written nothing, for any other `<`. rustfmt gives the path the
  // width left on the line (less reserve_): the trait's generic arguments
  // stay on the line when `<T as Tr<A, B>>::` fits it, else they go one a
  // line, one level deeper, and `>>::f` starts the line after them. A path
  // whose arguments stay on the line but whose `f` then passes the width
  // has no layout in rustfmt, nor has one whose `<T as Tr` alone passes the
  // width less 3: failed_ records it, so that the field, value or last
  // argument holding it moves to the next line, as rustfmt moves it.
  uint32_t qualified_path(uint32_t i, uint32_t e) {
    const uint32_t q = angle_close(i, e);
    if (q >= e || !is_p(q + 1, e, ':') || !joint(q + 1) || !is_p(q + 2, e, ':') ||
        !(q + 3 < e && ts_[q + 3].kind == TokenKind::Ident))
      return i;
    uint32_t as = i + 1;
    while (as < q && !(ts_.is_ident(as, "as") && !ts_[as].raw)) {
      as = ts_.is_punct(as, '<') ? angle_close(as, q) + 1 : ts_.next(as);
    }
    if (as >= q) return i;
    // The trait's last segment's generic arguments, when they end the trait.
    uint32_t g = q;
    for (uint32_t k = as + 1; k < q; k = ts_.next(k)) {
      if (!ts_.is_punct(k, '<')) continue;
      const uint32_t c = angle_close(k, q);
      if (c + 1 == q) g = k;
      k = c;
    }
    const size_t start = column() + (prev_ != Cls::LineStart && space_before(Cls::AngleOpen, "<") ? 1 : 0);
    const size_t width = kMaxWidth - std::min(kMaxWidth, start + reserve_);
    const Measure through = measure(i, q + 3, Ctx::Expr, kMaxWidth);  // `<T as Tr<A, B>>::`
    // (A last argument ending in a punct joint to the `>` after it, as a
    // lexed `Tr<A<u8>>>`, keeps them together on the line: text cannot part
    // joint puncts.)
    const bool fits = through.one_line_within(width) || (g + 1 < q - 1 && joint(q - 2));
    // The trait's name itself must fit before the `>::` rustfmt keeps room for.
    const Measure head = measure(i, g, Ctx::Expr, kMaxWidth);  // `<T as Tr`
    if (!head.one_line_within(width > 3 ? width - 3 : 0)) failed_ = true;
    if (g == q || fits) {
      const Measure with_name = measure(i, q + 4, Ctx::Expr, kMaxWidth);
      if (!with_name.one_line_within(width)) failed_ = true;
      return i;
    }
    Level lv{Ctx::Type};
    uint32_t k = i;
    while (k < g) k = inline_step(k, g, lv);
    k = punct(g, q, lv);  // the arguments' `<`
    ++indent_;
    uint32_t part = g + 1;
    for (uint32_t end : split_commas(g + 1, q - 1, Ctx::Type)) {
      if (end == part) continue;
      newline();
      inline_run(part, end, Ctx::Type);
      part = end;
    }
    --indent_;
    newline();
    punct(q - 1, q + 1, lv);
    punct(q, q + 1, lv);
    return q + 1;
  }

  uint32_t group(uint32_t i, uint32_t e, Level& lv) {
    const Token& t = ts_[i];
    const uint32_t close = t.a;
    if (depth_ >= kMaxFormatDepth) {
      // Too deep to follow: the plain printer writes it without recursion.
      const bool space = space_before(Cls::Open, {});
      if (prev_ != Cls::LineStart && space) out_ += ' ';
      auto [raw, fresh] = raw_->try_emplace(i);
      if (fresh) raw->second = print(ts_, i, close + 1);
      emit_raw_text(raw->second);
      prev_ = t.delim == Delimiter::Brace ? Cls::BraceClose : Cls::Close;
      prev_alone_punct_ = false;
      return close + 1;
    }
    ++depth_;
    switch (t.delim) {
      case Delimiter::None:
        inline_run(i + 1, close, lv.ctx);
        break;
      case Delimiter::Paren:
      case Delimiter::Bracket: {
        const bool paren = t.delim == Delimiter::Paren;
        const char* open_text = paren ? "(" : "[";
        const char* close_text = paren ? ")" : "]";
        const Ctx inner = lv.angles > 0 || lv.as_type ? Ctx::Type : lv.ctx;
        const bool params = paren && lv.fn_params;
        if (paren) lv.fn_params = false;
        // An array literal (not an index, not an attribute's brackets) is
        // laid out as call arguments are.
        const bool attribute = prev_ == Cls::Prefix && (prev_char_ == '#' || prev_char_ == '!');
        const bool array = !paren && inner == Ctx::Expr && !ends_operand(prev_) && !attribute;
        const bool call =
            (paren && !params && (ends_operand(prev_) || prev_ == Cls::MacroBang || lv.ctx == Ctx::Expr)) || array;
        const size_t call_width = in_attribute_ ? kAttrCallWidth : kCallWidth;
        // rustfmt lays out `#[derive(...)]` on its own: one line while the
        // line stays within 96 columns (its argument shape is one indentation
        // narrower); else the paths on one line of their own, one level
        // deeper, when they fit its 100 columns before the comma rustfmt
        // adds; else one path a line.
        const bool derive = paren && in_attribute_ && i >= 2 && ts_.is_ident(i - 1, "derive") &&
                            ts_[i - 2].kind == TokenKind::Open && ts_[i - 2].delim == Delimiter::Bracket;
        if (derive && !flat_ && close > i + 1) {
          const Measure m = measure(i, close + 1, Ctx::Type, kMaxWidth);
          if (m.too_long || m.multiline || column() + m.text.size() + 1 + 4 > kMaxWidth) {
            const Measure paths = measure(i + 1, close, Ctx::Type, kMaxWidth);
            if (paths.one_line_within(kMaxWidth - std::min<size_t>(kMaxWidth, (indent_ + 1) * 4))) {
              emit(Cls::Open, open_text, false, false);
              ++indent_;
              newline();
              inline_run(i + 1, close, Ctx::Type);
              --indent_;
              newline();
              emit(Cls::Close, close_text, false, false);
            } else {
              one_a_line(i, close, Ctx::Type, open_text, close_text);
            }
            break;
          }
        }
        // A parenthesized expression (not a call, not a tuple) too long for
        // its line keeps its parentheses tight around the broken expression.
        const bool paren_expr = paren && !params && !derive && inner == Ctx::Expr && !ends_operand(prev_) &&
                                prev_ != Cls::MacroBang && close > i + 1 && !ts_.is_punct(close - 1, ',') &&
                                split_commas(i + 1, close, inner).size() == 1;
        if (paren_expr && !flat_) {
          const Measure m = measure(i, close + 1, Ctx::Expr, kMaxWidth);
          if (!m.multiline && (m.too_long || column() + m.text.size() + 1 > kMaxWidth)) {
            emit(Cls::Open, open_text, false, false);
            expression(i + 1, close, 1);
            emit(Cls::Close, close_text, false, false);
            break;
          }
        }
        if ((paren || array) && !flat_ && close > i + 1 && !derive) {
          // Arguments or parameters that would pass the line width go one a
          // line, as rustfmt lays them out; so do call arguments (and tuple
          // struct fields, array elements) wider than rustfmt's limit for them.
          // Parameters count with the rest of the signature and its ` {`.
          const Measure m = measure(i, params ? e : close + 1, lv.ctx, kMaxWidth);
          // What follows on the line: ` {` after parameters; a token of the
          // run (`;`, `,`, `.`); at the run's end, the columns kept free
          // after the expression.
          const size_t after = params ? 2 : close + 1 < e ? 1 : reserve_;
          // rustfmt drops a trailing comma from a list it keeps on one line.
          const size_t width = m.text.size() - (!params && ts_.is_punct(close - 1, ',') ? 1 : 0);
          // One argument alone stays beside the call, where its own groups may break.
          const bool wide_call = call && width > call_width + 2 && split_commas(i + 1, close, inner).size() >= 2;
          if (!m.multiline && (m.too_long || wide_call || column() + width + after > kMaxWidth)) {
            if (call && overflow_last(i, close, inner)) break;
            // Call arguments (or array elements) that are all short simple
            // expressions fill their lines; otherwise, and always for
            // parameters, they go one a line.
            if (call && short_simple_parts(i + 1, close, inner)) {
              filled_lines(i, close, inner, open_text, close_text);
            } else {
              one_a_line(i, close, inner, open_text, close_text);
            }
            break;
          }
        }
        emit(Cls::Open, open_text, false, false);
        inline_run(i + 1, close, inner);
        emit(Cls::Close, close_text, false, false);
        break;
      }
      case Delimiter::Brace: {
        Brace kind = Brace::Block;
        if (prev_ == Cls::PathSep) {
          // A use tree, `a::{b, c}`: written tight, as rustfmt does.
          emit(Cls::Open, "{", false, false);
          inline_run(i + 1, close, lv.ctx);
          emit(Cls::Close, "}", false, false);
          break;
        }
        if (prev_ == Cls::MacroBang) {
          kind = Brace::Macro;
        } else if (lv.block_next) {
          kind = Brace::Block;
          lv.block_next = lv.as_type = false;
        } else if (lv.cond) {
          kind = lv.cond_match ? Brace::Match : Brace::Block;
          lv.cond = false;
          // A condition that fills the line leaves no room for ` {`: rustfmt
          // puts the brace at the start of the next line.
          if (!flat_ && column() + 2 > kMaxWidth) newline();
        } else if (prev_ == Cls::Word || prev_ == Cls::AngleClose) {
          kind = Brace::StructLit;
        } else if (prev_ == Cls::Keyword && prev_kw_ == "unsafe") {
          kind = Brace::SimpleBlock;
        } else if (prev_ == Cls::LineStart || prev_ == Cls::Binop || prev_ == Cls::Open || prev_ == Cls::Comma) {
          kind = Brace::SimpleBlock;
        }
        brace_group(i, kind);
        break;
      }
    }
    --depth_;
    return close + 1;
  }

  // Whether every comma-separated part of [b, e) is a simple expression
  // (a literal, a one-segment path, and field accesses, indexing, `?`,
  // casts, `&`, `*`, `!` or `-` of those) of at most 10 columns: rustfmt
  // fills lines with such call arguments and array elements rather than
  // putting them one a line.
  bool short_simple_parts(uint32_t b, uint32_t e, Ctx inner) const {
    constexpr size_t kShortElementWidth = 10;
    uint32_t start = b;
    for (uint32_t end : split_commas(b, e, inner)) {
      const uint32_t last = end > start && is_p(end - 1, end, ',') ? end - 1 : end;
      if (last == start) continue;
      if (!simple_operand(start, last)) return false;
      const Measure m = measure(start, last, Ctx::Expr, kShortElementWidth);
      if (!m.one_line_within(kShortElementWidth)) return false;
      start = end;
    }
    return true;
  }

  // Whether [b, e) is one simple expression in the sense of short_simple_parts().
  bool simple_operand(uint32_t b, uint32_t e) const {
    uint32_t i = b;
    while (i < e && (is_p(i, e, '&') || is_p(i, e, '*') || is_p(i, e, '!') || is_p(i, e, '-') ||
                     (i > b && is_p(i - 1, e, '&') && is_kw(i, e, "mut")))) {
      ++i;
    }
    if (i >= e) return false;
    const Token& t = ts_[i];
    if (t.kind == TokenKind::Literal) {
      ++i;
    } else if (t.kind == TokenKind::Ident && (t.raw || !is_keyword(ts_.text(i)))) {
      ++i;
    } else {
      return false;
    }
    while (i < e) {
      if (is_p(i, e, '?')) {
        ++i;
      } else if (is_p(i, e, '.') && !joint(i) && i + 1 < e &&
                 (ts_[i + 1].kind == TokenKind::Ident || ts_[i + 1].kind == TokenKind::Literal)) {
        i += 2;
      } else if (ts_.is_open(i, Delimiter::Bracket)) {
        if (!simple_operand(i + 1, ts_[i].a)) return false;
        i = ts_.next(i);
      } else if (is_kw(i, e, "as") && i + 1 < e) {
        return true;  // a cast of a simple expression, to any type
      } else {
        return false;
      }
    }
    return true;
  }

  // Writes the group (open, close) with its comma-separated parts filling
  // lines one level deeper, and the closing delimiter on a line of its own.
  void filled_lines(uint32_t open, uint32_t close, Ctx inner, const char* open_text, const char* close_text) {
    emit(Cls::Open, open_text, false, false);
    ++indent_;
    newline();
    const size_t reserve = reserve_;
    reserve_ = 1;
    uint32_t start = open + 1;
    bool first = true;
    for (uint32_t end : split_commas(open + 1, close, inner)) {
      if (end == start) continue;
      const Measure m = measure(start, end, inner, kMaxWidth);
      // The part, a space before it and the comma rustfmt ends a line with.
      if (!first && column() + 1 + m.text.size() + 1 > kMaxWidth) newline();
      inline_run(start, end, inner);
      first = false;
      start = end;
    }
    reserve_ = reserve;
    --indent_;
    newline();
    emit(Cls::Close, close_text, false, false);
  }

  // Writes the group (open, close) with its comma-separated parts one a
  // line, one level deeper, and the closing delimiter on a line of its own.
  void one_a_line(uint32_t open, uint32_t close, Ctx inner, const char* open_text, const char* close_text) {
    emit(Cls::Open, open_text, false, false);
    ++indent_;
    const size_t reserve = reserve_;
    reserve_ = 1;  // the comma rustfmt ends each line with
    uint32_t start = open + 1;
    for (uint32_t end : split_commas(open + 1, close, inner)) {
      if (end == start) continue;
      newline();
      inline_run(start, end, inner);
      start = end;
    }
    reserve_ = reserve;
    --indent_;
    newline();
    emit(Cls::Close, close_text, false, false);
  }

  // Whether the argument [b, e) may start on the line of the call and run
  // over the next lines, as rustfmt lets a last argument that is a closure,
  // a block or ends in a group (`f(a, Foo {`, `f(g(`, `f(|x| {`).
  bool overflowable(uint32_t b, uint32_t e, bool sole_call_argument = false) const {
    if (b >= e) return false;
    if (ts_.is_punct(b, '|') || ts_.is_ident(b, "move") || ts_.is_ident(b, "unsafe") || ts_.is_ident(b, "match") ||
        ts_.is_ident(b, "if") || ts_.is_ident(b, "loop"))
      return true;
    uint32_t last = b;
    for (uint32_t k = b; k < e; k = ts_.next(k)) last = k;
    const Token& t = ts_[last];
    if (t.kind != TokenKind::Open || t.delim == Delimiter::None) return false;
    // A call overflows when its own arguments break one a line, or when it
    // is the only argument of a call (`Err(f(\n    x,\n))`); as the only
    // element of an array, with one argument, rustfmt breaks the array
    // instead (`[\n    f(x)\n]`).
    return t.delim != Delimiter::Paren || sole_call_argument || split_commas(last + 1, t.a, Ctx::Expr).size() >= 2;
  }

  // Writes the call arguments (or array elements) (open, close) with the last one overflowing
  // onto the next lines when that is rustfmt's layout: the arguments before
  // it fit on this line, and the last one then breaks within the width.
  // Returns false, having written nothing, when it is not.
  bool overflow_last(uint32_t open, uint32_t close, Ctx inner) {
    if (no_overflow_) return false;
    const std::vector<uint32_t> ends = split_commas(open + 1, close, inner);
    const uint32_t last = ends.size() >= 2 ? ends[ends.size() - 2] : open + 1;
    // A call's parentheses follow its callee's name (or turbofish); an
    // array's bracket follows no name.
    const bool named_callee = ts_[open].delim == Delimiter::Paren && open >= 1 &&
                              (ts_[open - 1].kind == TokenKind::Ident || ts_.is_punct(open - 1, '>'));
    if (!overflowable(last, close, ends.size() == 1 && named_callee)) return false;
    // Try the first line in a scratch formatter at this column.
    Formatter f = continuing();
    f.budget_ = f.out_.size() + 2 * kMaxWidth;
    f.first_line_ = true;
    f.no_overflow_ = true;
    const bool paren = ts_[open].delim == Delimiter::Paren;
    f.emit(Cls::Open, paren ? "(" : "[", false, false);
    f.inline_run(open + 1, close, inner);
    if (!f.multiline_) return false;  // it stays on one line, which is too long
    const size_t first_line = f.out_.find('\n');
    if ((first_line == std::string::npos ? f.out_.size() : first_line) > kMaxWidth) return false;
    if (!trial_) {
      // An overflowing last argument with no layout (see qualified_path())
      // makes rustfmt put the arguments one a line instead.
      Formatter full = trial();
      full.emit(Cls::Open, paren ? "(" : "[", false, false);
      full.inline_run(open + 1, close, inner);
      if (full.failed_) return false;
    }
    emit(Cls::Open, paren ? "(" : "[", false, false);
    inline_run(open + 1, close, inner);
    emit(Cls::Close, paren ? ")" : "]", false, false);
    return true;
  }

  // Writes the brace group at `open` as `kind`.
  void brace_group(uint32_t open, Brace kind) {
    const uint32_t close = ts_[open].a;
    const uint32_t b = open + 1;
    emit(Cls::BraceOpen, "{", false, false);
    if (b == close) {
      emit(Cls::BraceClose, "}", false, false);
      return;
    }
    if (kind == Brace::Macro) {
      // rustfmt leaves a macro's braces as written: here, on one line.
      inline_run(b, close, Ctx::Expr);
      emit(Cls::BraceClose, "}", false, false);
      return;
    }
    if (kind == Brace::StructLit || (kind == Brace::SimpleBlock && simple_expression(b, close))) {
      if (flat_) {
        inline_run(b, close, Ctx::Expr);
        emit(Cls::BraceClose, "}", false, false);
        return;
      }
      const Measure m = measure(b, close, Ctx::Expr, kMaxWidth);
      const size_t width = kind == Brace::StructLit ? kStructLitWidth : kMaxWidth;
      // A block's expression that would break makes the block break too.
      if (m.one_line_within(width) && column() + m.text.size() + 3 <= kMaxWidth &&
          (kind == Brace::StructLit || breaks(b, close, 2).at.empty())) {
        inline_run(b, close, Ctx::Expr);
        emit(Cls::BraceClose, "}", false, false);
        return;
      }
    }
    newline();
    ++indent_;
    if (kind == Brace::Match) {
      arms(b, close);
    } else if (kind == Brace::StructLit) {
      members(b, close, Member::Value);
    } else {
      statements(b, close);
    }
    --indent_;
    newline();
    emit(Cls::BraceClose, "}", false, false);
  }

  // True when [b, e) is one expression with no statement, attribute or
  // block-like part, which rustfmt keeps on one line inside `unsafe { }`.
  bool simple_expression(uint32_t b, uint32_t e) const {
    for (uint32_t i = b; i < e; i = ts_.next(i)) {
      if (ts_.is_punct(i, ';') || ts_.is_punct(i, '#')) return false;
      if (ts_.is_open(i, Delimiter::Brace)) return false;
      if (ts_[i].kind == TokenKind::Ident && !ts_[i].raw) {
        std::string_view s = ts_.text(i);
        if (s == "if" || s == "match" || s == "for" || s == "while" || s == "loop" || s == "let" || s == "return")
          return false;
      }
    }
    return true;
  }

  // --- Lines -------------------------------------------------------------

  // Writes the attributes that start at i, one per line; returns the index past them.
  uint32_t attributes(uint32_t i, uint32_t e) {
    for (uint32_t end = attr_end(i, e); end != i; end = attr_end(i, e)) {
      newline();
      in_attribute_ = true;
      inline_run(i, end, Ctx::Expr);
      in_attribute_ = false;
      newline();
      i = end;
    }
    return i;
  }

  // Whether the tokens at i begin an item rather than a statement.
  bool starts_item(uint32_t i, uint32_t e) const {
    if (i >= e || ts_[i].kind != TokenKind::Ident || ts_[i].raw) return false;
    std::string_view s = ts_.text(i);
    if (s == "fn" || s == "struct" || s == "enum" || s == "trait" || s == "impl" || s == "mod" || s == "use" ||
        s == "static" || s == "type" || s == "extern" || s == "pub")
      return true;
    if (s == "const") return !is_brace(i + 1, e);
    if (s == "unsafe") return is_kw(i + 1, e, "impl") || is_kw(i + 1, e, "fn") || is_kw(i + 1, e, "trait");
    if (s == "union") return i + 1 < e && ts_[i + 1].kind == TokenKind::Ident;
    return false;
  }

  // The item keyword of the item that starts at i (after its attributes):
  // the first of struct, enum, ... skipping visibility and qualifiers.
  std::string_view item_keyword(uint32_t i, uint32_t e) const {
    for (; i < e; i = ts_.next(i)) {
      if (ts_[i].kind != TokenKind::Ident) return {};
      std::string_view s = ts_.text(i);
      if (s == "pub") {
        if (i + 1 < e && ts_.is_open(i + 1, Delimiter::Paren)) ++i;
        continue;
      }
      if (s == "unsafe" || s == "async" || s == "default") continue;
      if (s == "extern") {
        if (i + 1 < e && ts_[i + 1].kind == TokenKind::Literal) ++i;
        if (is_brace(i + 1, e)) return "extern";
        continue;
      }
      if (s == "const" && (is_kw(i + 1, e, "fn") || is_kw(i + 1, e, "unsafe") || is_kw(i + 1, e, "async"))) continue;
      return s;
    }
    return {};
  }

  // The end of the item that starts at i (attributes included).
  uint32_t item_end(uint32_t i, uint32_t e) const {
    for (uint32_t a = attr_end(i, e); a != i; a = attr_end(i, e)) i = a;
    std::string_view kw = item_keyword(i, e);
    const bool brace_ends = kw == "struct" || kw == "enum" || kw == "union" || kw == "trait" || kw == "impl" ||
                            kw == "mod" || kw == "fn" || kw == "extern" || kw.empty() || !is_keyword(kw);
    for (uint32_t j = i; j < e; j = ts_.next(j)) {
      if (ts_.is_punct(j, ';')) return j + 1;
      if (brace_ends && ts_.is_open(j, Delimiter::Brace)) return ts_.next(j);
    }
    return e;
  }

  // The end of the statement that starts at i (attributes included).
  uint32_t statement_end(uint32_t i, uint32_t e) const {
    for (uint32_t a = attr_end(i, e); a != i; a = attr_end(i, e)) i = a;
    if (starts_item(i, e)) return item_end(i, e);
    const bool block_like = is_kw(i, e, "if") || is_kw(i, e, "match") || is_kw(i, e, "while") || is_kw(i, e, "for") ||
                            is_kw(i, e, "loop") || is_kw(i, e, "unsafe") || is_brace(i, e);
    uint32_t j = i;
    if (block_like) {
      while (j < e && !ts_.is_open(j, Delimiter::Brace)) j = ts_.next(j);
      j = j < e ? ts_.next(j) : e;
      while (is_kw(j, e, "else")) {
        ++j;
        while (j < e && !ts_.is_open(j, Delimiter::Brace)) j = ts_.next(j);
        j = j < e ? ts_.next(j) : e;
      }
      if (is_p(j, e, ';')) return j + 1;
      if (!(is_p(j, e, '.') || is_p(j, e, '?'))) return j;
    }
    for (; j < e; j = ts_.next(j)) {
      if (ts_.is_punct(j, ';')) return j + 1;
    }
    return e;
  }

  // Items, one after another; `top` separates them by blank lines.
  void items(uint32_t b, uint32_t e, bool top) {
    uint32_t i = b;
    while (i < e) {
      const uint32_t end = item_end(i, e);
      if (top && i != b) blank_line();
      item(i, end);
      newline();
      i = end;
    }
  }

  // Statements of a block, one per line.
  void statements(uint32_t b, uint32_t e) {
    uint32_t i = b;
    while (i < e) {
      const uint32_t end = statement_end(i, e);
      if (end == i + 1 && ts_.is_punct(i, ';') && !out_.empty() && out_.back() == '\n') {
        // An empty statement stays on the line before, as rustfmt leaves `x;;`.
        out_.pop_back();
        prev_ = Cls::Word;
        emit(Cls::Semi, ";", true, true);
        newline();
        i = end;
        continue;
      }
      const uint32_t s = attributes(i, end);
      newline();
      const size_t reserve = reserve_;
      reserve_ = 0;  // a statement has its line to itself
      if (starts_item(s, end)) {
        item(s, end);
      } else if (is_kw(s, end, "let")) {
        assigned(s, end);
      } else {
        expression(s, end);
      }
      reserve_ = reserve;
      newline();
      i = end;
    }
  }

  // The width of the first line that [b, e) would make written after a
  // space at the current column, breaks included.
  size_t first_line_width(uint32_t b, uint32_t e) const {
    Formatter f = continuing();
    f.prev_ = Cls::Binop;
    f.budget_ = f.out_.size() + 2 * kMaxWidth;
    f.first_line_ = true;
    f.no_overflow_ = true;
    f.expression(b, e);
    const size_t nl = f.out_.find('\n');
    return nl == std::string::npos ? f.out_.size() : nl;
  }

  // How rustfmt breaks an expression, found from the atoms at its top level.
  struct Breaks {
    std::vector<uint32_t> at;  // where continuation lines start
    bool chain = false;        // at the dots of a method chain (else at binary operators or casts)
    bool one_child = false;    // a chain of one call or field after its parent: see expression()
  };

  // The breaks of the expression [b, end), written from the current column
  // with `tail` more characters after it: at its loosest binary operators
  // when it is too long for the line; else, for casts too long for the
  // line, before every `as` that does not fit on the first line (rustfmt
  // nests `a as T as U` to the left and keeps the longest start that fits);
  // else at every `.` of a chain of two or more calls wider than rustfmt's
  // chain width, or of any chain too long for the line, or at the `.` of a
  // one-call chain whose parent is wider than the call width (expression()
  // then chooses). A chain that starts a line keeps a parent of at most 4
  // columns (`self`) with what follows it. None for a multi-line expression
  // or one with a closure or an assignment at its top level.
  Breaks breaks(uint32_t b, uint32_t end, size_t tail, bool line_start = false) const {
    Breaks out;
    if (flat_ || end <= b) return out;
    std::vector<TopAtom> atoms;
    const Measure m = measure(b, end, Ctx::Expr, SIZE_MAX, &atoms);
    if (m.multiline || m.too_long) return out;
    const bool too_long = column() + m.text.size() + tail > kMaxWidth;
    int loosest = 100;
    std::vector<size_t> dots;  // atoms
    std::vector<size_t> casts;
    size_t angles = 0;  // inside `<...>` of a qualified path, `as` is no cast
    for (size_t k = 0; k < atoms.size(); ++k) {
      const TopAtom& a = atoms[k];
      if (a.cls == Cls::AngleOpen) ++angles;
      if (a.cls == Cls::AngleClose && angles > 0) --angles;
      if (a.cls == Cls::ClosureOpen || a.cls == Cls::ClosureClose) return out;
      if (a.cls == Cls::Binop) {
        const int p = precedence(a.text);
        if (p == 0) return out;
        loosest = std::min(loosest, p);
      }
      if (a.cls == Cls::Dot && k > 0) dots.push_back(k);
      if (a.cls == Cls::Keyword && a.text == "as" && k > 0 && angles == 0) casts.push_back(k);
    }
    if (loosest < 100) {
      if (!too_long) return out;
      for (const TopAtom& a : atoms) {
        if (a.cls == Cls::Binop && precedence(a.text) == loosest) out.at.push_back(a.index);
      }
      // A line break must not part an operator from a punct joint to it (`*==` lexes `*=` `=`).
      for (uint32_t at : out.at) {
        if (at > b && ts_[at - 1].kind == TokenKind::Punct && joint(at - 1)) return Breaks{};
      }
      return out;
    }
    if (!casts.empty()) {
      if (!too_long) return out;
      // The first line keeps the longest `x as T ... as U` that fits it.
      size_t keep = 0;
      for (size_t k = casts.size() - 1; k > 0; --k) {
        const Measure start = measure(b, atoms[casts[k]].index, Ctx::Expr, kMaxWidth);
        if (start.one_line_within(kMaxWidth) && column() + start.text.size() <= kMaxWidth) {
          keep = k;
          break;
        }
      }
      for (size_t k = keep; k < casts.size(); ++k) out.at.push_back(atoms[casts[k]].index);
      return out;
    }
    // A parent wider than the call width may break on its own, which puts
    // the one call after it on a line of its own (see expression()).
    size_t parent = 0;
    if (dots.size() == 1) {
      for (size_t k = 0; k < dots[0]; ++k) parent += atoms[k].text.size();
    }
    const bool long_chain = (dots.size() >= 2 && m.text.size() > kChainWidth) || (!dots.empty() && too_long);
    if (long_chain || (dots.size() == 1 && parent > kCallWidth)) {
      out.one_child = dots.size() == 1;
      size_t first = 0;
      if (line_start) {
        // rustfmt joins the parent with what follows while it is no wider than one indentation.
        size_t root = 0;
        for (size_t k = 0; k < dots[0]; ++k) root += atoms[k].text.size();
        while (first < dots.size() && root <= 4) {
          const size_t to = first + 1 < dots.size() ? dots[first + 1] : atoms.size();
          for (size_t k = dots[first]; k < to; ++k) root += atoms[k].text.size();
          ++first;
        }
      }
      for (size_t k = first; k < dots.size(); ++k) out.at.push_back(atoms[dots[k]].index);
      out.chain = long_chain && !out.at.empty();
    }
    return out;
  }

  // A scratch formatter that goes on from this one's position: the same
  // indentation, column and previous atom. It writes fully (blocks and line
  // breaks included) but tries no layout of a one-call chain of its own.
  Formatter trial() const {
    Formatter f = continuing();
    f.no_overflow_ = no_overflow_;
    f.reserve_ = reserve_;
    f.trial_ = true;
    return f;
  }

  static size_t lines_of(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

  // Whether the chain [b, end) of one call or field after its parent, too
  // long for its line, stays joined to the parent with the last call's
  // arguments broken (rather than the `.` starting a line of its own), by
  // rustfmt's rule: the parent on one line; the first line of the joined
  // form within the width; and the joined form five lines or more, or no
  // longer than the child written on its own line.
  bool joined_child(uint32_t b, uint32_t dot, uint32_t end, size_t tail) const {
    Formatter parent = trial();
    parent.inline_run(b, dot, Ctx::Expr);
    if (lines_of(parent.out_) > 1) return false;
    Formatter joined = trial();
    joined.inline_run(b, end, Ctx::Expr);
    const size_t first_line = std::min(joined.out_.find('\n'), joined.out_.size());
    if (first_line + tail > kMaxWidth) return false;
    const size_t joined_lines = lines_of(joined.out_);
    if (joined_lines >= 5) return true;
    Formatter alone = parent;
    ++alone.indent_;
    alone.newline();
    alone.inline_run(dot, end, Ctx::Expr);
    return lines_of(alone.out_) - 1 >= joined_lines;
  }

  // Writes the expression [b, e) (a final `;` included) with the breaks of
  // breaks(): the continuation lines one level deeper. `tail` counts the
  // characters that follow on the line (a closing parenthesis).
  void expression(uint32_t b, uint32_t e, size_t tail = 0) {
    const uint32_t end = e > b && ts_.is_punct(e - 1, ';') ? e - 1 : e;
    const Breaks br = breaks(b, end, e - end + tail, prev_ == Cls::LineStart);
    const size_t reserve = reserve_;
    reserve_ += e - end + tail;
    if (br.at.empty() || (br.one_child && !trial_ && joined_child(b, br.at[0], end, e - end + tail))) {
      inline_run(b, e, Ctx::Expr);
      reserve_ = reserve;
      return;
    }
    const size_t root = out_.size();
    inline_run(b, br.at[0], Ctx::Expr);
    // A chain whose parent broke over lines and ends in a call, an array, a
    // struct literal or a macro (not a parenthesized expression) goes on at
    // the parent's indentation: `)` then `.f()` below it.
    const uint32_t last = br.at[0] - 1;
    const bool block_parent = (br.chain || br.one_child) && out_.find('\n', root) != std::string::npos &&
                              ts_[last].kind == TokenKind::Close &&
                              !(ts_[b].kind == TokenKind::Open && ts_[b].delim == Delimiter::Paren && ts_[b].a == last);
    if (!block_parent) ++indent_;
    for (size_t k = 0; k < br.at.size(); ++k) {
      newline();
      inline_run(br.at[k], k + 1 < br.at.size() ? br.at[k + 1] : end, Ctx::Expr);
    }
    if (!block_parent) --indent_;
    reserve_ = reserve;
    inline_run(end, e, Ctx::Expr);
  }

  // Writes `let`, `const` or `static` [b, e): the part before the `=` as a
  // type, the value as an expression, on the next line one level deeper
  // when the whole would pass the line width and the value fits there.
  void assigned(uint32_t b, uint32_t e) {
    const uint32_t eq = assignment(b, e);
    inline_run(b, eq, Ctx::Type);
    if (eq >= e) return;
    Level lv{Ctx::Expr};
    const uint32_t value = punct(eq, e, lv);
    if (!flat_) {
      // A long chain of two calls or more breaks at its dots where it stands;
      // any other value that does not fit here goes on the next line when it fits there.
      const uint32_t end = e > value && ts_.is_punct(e - 1, ';') ? e - 1 : e;
      const Breaks br = breaks(value, end, e - end);
      const Measure m = measure(value, e, Ctx::Expr, kMaxWidth);
      const bool fits_here = m.one_line_within(kMaxWidth) && column() + 1 + m.text.size() <= kMaxWidth;
      // On the next line when it fits there on one line, or when here even
      // its first line would pass the width (rustfmt's choice of the two).
      bool next_line = m.one_line_within(kMaxWidth - (indent_ + 1) * 4) || first_line_width(value, e) > kMaxWidth;
      if (!fits_here && !next_line && !trial_) {
        // A value with no layout here (see qualified_path()) but one on the next line goes there.
        Formatter here = trial();
        here.expression(value, e);
        if (here.failed_) {
          Formatter next = trial();
          next.out_ = "\n";
          next.prev_ = Cls::LineStart;
          ++next.indent_;
          next.expression(value, e);
          next_line = !next.failed_;
        }
      }
      // (A chain of two calls or more breaks where it stands; one call
      // after its parent goes on the next line like any other value.)
      if (!(br.chain && !br.one_child) && !fits_here && next_line) {
        newline();
        ++indent_;
        expression(value, e);
        --indent_;
      } else {
        expression(value, e);
      }
      return;
    }
    inline_run(value, e, Ctx::Expr);
  }

  // The first top-level `=` of [b, e) that is an assignment (not `==`,
  // `=>`, `<=` ...), or e.
  uint32_t assignment(uint32_t b, uint32_t e) const {
    for (uint32_t i = b; i < e; i = ts_.next(i)) {
      if (!ts_.is_punct(i, '=')) continue;
      const bool glued_before = i > b && ts_[i - 1].kind == TokenKind::Punct && joint(i - 1);
      const bool glued_after = joint(i) && i + 1 < e && ts_[i + 1].kind == TokenKind::Punct;
      if (!glued_before && !glued_after) return i;
    }
    return e;
  }

  // One item [b, e): attributes, then its header and body laid out by kind.
  void item(uint32_t b, uint32_t e) {
    const uint32_t i = attributes(b, e);
    newline();
    if (i >= e) return;
    std::string_view kw = item_keyword(i, e);
    if (kw == "const" || kw == "static" || kw == "let") {
      assigned(i, e);
      return;
    }
    if (kw == "type" || kw == "use") {
      type_alias(i, e);
      return;
    }
    const bool known = kw == "struct" || kw == "enum" || kw == "union" || kw == "trait" || kw == "impl" ||
                       kw == "mod" || kw == "fn" || kw == "extern";
    uint32_t body = i;
    while (body < e && !ts_.is_open(body, Delimiter::Brace)) body = ts_.next(body);
    if (!known || body >= e) {
      inline_run(i, e, known ? Ctx::Type : Ctx::Expr);
      return;
    }
    const bool had_where = header(i, body);
    const uint32_t close = ts_[body].a;
    if (had_where) {
      newline();
    }
    emit(Cls::BraceOpen, "{", false, false);
    if (body + 1 == close) {
      emit(Cls::BraceClose, "}", false, false);
    } else {
      newline();
      ++indent_;
      if (kw == "struct" || kw == "union") {
        members(body + 1, close, Member::Field);
      } else if (kw == "enum") {
        members(body + 1, close, Member::Variant);
      } else if (kw == "fn") {
        statements(body + 1, close);
      } else {
        items(body + 1, close, false);
      }
      --indent_;
      newline();
      emit(Cls::BraceClose, "}", false, false);
    }
    if (ts_.next(body) < e) inline_run(ts_.next(body), e, Ctx::Type);
  }

  // Writes `type A = B;` or `use ...;` [b, e) as a type; an alias too long
  // for its line has its type on the next line, one level deeper, when it
  // fits there (an alias with generics stays on its line).
  void type_alias(uint32_t b, uint32_t e) {
    const uint32_t eq = ts_.is_ident(b, "type") ? assignment(b, e) : e;
    bool generics = false;
    for (uint32_t k = b; k < eq; k = ts_.next(k)) generics = generics || ts_.is_punct(k, '<');
    if (eq < e && !generics && !flat_) {
      const Measure whole = measure(b, e, Ctx::Type, kMaxWidth);
      const Measure value = measure(eq + 1, e, Ctx::Type, kMaxWidth);
      if (!whole.one_line_within(kMaxWidth - std::min(kMaxWidth, column())) &&
          value.one_line_within(kMaxWidth - std::min<size_t>(kMaxWidth, (indent_ + 1) * 4))) {
        inline_run(b, eq + 1, Ctx::Type);
        ++indent_;
        newline();
        inline_run(eq + 1, e, Ctx::Type);
        --indent_;
        return;
      }
    }
    inline_run(b, e, Ctx::Type);
  }

  // Writes an item header [b, e) as a type; a `where` clause goes in
  // rustfmt's layout, one predicate a line. Returns whether the body's `{`
  // goes on a line of its own (after a `where` clause or a broken header).
  bool header(uint32_t b, uint32_t e) {
    uint32_t w = b;
    while (w < e && !keyword_at(w, b, "where")) w = ts_.next(w);
    // An impl header too long for its line breaks before `for`, which goes
    // one level deeper, and its `{` then opens a line of its own.
    if (ts_.is_ident(b, "impl") || (ts_.is_ident(b, "unsafe") && is_kw(b + 1, e, "impl"))) {
      uint32_t f = b;
      // (`for<'a>` is a higher-ranked bound, not the trait's `for`.)
      while (f < w && !(keyword_at(f, b, "for") && !(f + 1 < w && ts_.is_punct(f + 1, '<')))) f = ts_.next(f);
      const Measure m = measure(b, w, Ctx::Type, 2 * kMaxWidth);
      if (f < w && w == e && (m.too_long || column() + m.text.size() + 2 > kMaxWidth)) {
        inline_run(b, f, Ctx::Type);
        ++indent_;
        newline();
        inline_run(f, w, Ctx::Type);
        --indent_;
        return true;
      }
    }
    inline_run(b, w, Ctx::Type);
    if (w >= e) return false;
    newline();
    emit(Cls::Keyword, "where", false, false, "where");
    ++indent_;
    uint32_t start = w + 1;
    for (uint32_t end : split_commas(w + 1, e, Ctx::Type)) {
      if (end == start) continue;
      newline();
      inline_run(start, end, Ctx::Type);
      start = end;
    }
    --indent_;
    return true;
  }

  // Struct fields, enum variants or struct literal fields, one per line.
  void members(uint32_t b, uint32_t e, Member kind) {
    const Ctx ctx = kind == Member::Value ? Ctx::Expr : Ctx::Type;
    uint32_t start = b;
    for (uint32_t end : split_commas(b, e, ctx)) {
      if (end == start) continue;
      const uint32_t s = attributes(start, end);
      newline();
      if (ctx == Ctx::Type) {
        variant_or_field(s, end, kind);
      } else {
        field_value(s, end);
      }
      newline();
      start = end;
    }
  }

  // A struct literal's field `name: value` [b, e): the value beside its
  // name, or on the next line one level deeper when it has no layout there
  // (see qualified_path()) but has one on the next line.
  void field_value(uint32_t b, uint32_t e) {
    const size_t reserve = reserve_;
    reserve_ = 1;
    const bool named = b + 2 < e && (ts_[b].kind == TokenKind::Ident || ts_[b].kind == TokenKind::Literal) &&
                       ts_.is_punct(b + 1, ':') && !joint(b + 1);
    if (named && !flat_ && !trial_) {
      const uint32_t value = b + 2;
      inline_run(b, value, Ctx::Expr);
      Formatter here = trial();
      here.inline_run(value, e, Ctx::Expr);
      if (here.failed_) {
        Formatter next = trial();
        next.out_ = "\n";
        next.prev_ = Cls::LineStart;
        ++next.indent_;
        next.reserve_ = 0;
        next.inline_run(value, e, Ctx::Expr);
        if (!next.failed_) {
          ++indent_;
          newline();
          reserve_ = 0;
          inline_run(value, e, Ctx::Expr);
          --indent_;
          reserve_ = reserve;
          return;
        }
      }
      inline_run(value, e, Ctx::Expr);
    } else {
      inline_run(b, e, Ctx::Expr);
    }
    reserve_ = reserve;
  }

  // Whether the fields [b, e) of a variant fit rustfmt's one-line form.
  bool short_variant(uint32_t b, uint32_t e) const {
    const Measure m = measure(b, e, Ctx::Type, kMaxWidth);
    return m.one_line_within(kStructVariantWidth) && column() + m.text.size() + 3 <= kMaxWidth;
  }

  // A field `name: Type` or a variant `A`, `A(T)`, `A = 1`, `A { x: T }`;
  // a short variant with fields stays on one line, as rustfmt keeps it.
  void variant_or_field(uint32_t b, uint32_t e, Member kind) {
    const uint32_t eq = assignment(b, e);
    uint32_t i = b;
    while (i < eq && !ts_.is_open(i, Delimiter::Brace)) i = ts_.next(i);
    inline_run(b, i, Ctx::Type);
    if (i >= e) return;
    if (ts_.is_punct(i, '=')) {
      inline_run(i, e, Ctx::Expr);
      return;
    }
    const uint32_t close = ts_[i].a;
    emit(Cls::BraceOpen, "{", false, false);
    if (i + 1 == close) {
      emit(Cls::BraceClose, "}", false, false);
    } else if (kind == Member::Variant && short_variant(i + 1, close)) {
      inline_run(i + 1, close, Ctx::Type);
      emit(Cls::BraceClose, "}", false, false);
    } else {
      newline();
      ++indent_;
      members(i + 1, close, Member::Field);
      --indent_;
      newline();
      emit(Cls::BraceClose, "}", false, false);
    }
    inline_run(close + 1, e, Ctx::Type);
  }

  // Match arms, one per line: `PATTERN => EXPR,` or `PATTERN => { ... }`.
  void arms(uint32_t b, uint32_t e) {
    uint32_t i = b;
    while (i < e) {
      i = attributes(i, e);
      newline();
      uint32_t arrow = i;
      while (arrow < e && !fat_arrow(arrow, e)) arrow = ts_.next(arrow);
      if (arrow >= e) {  // not an arm: write the rest as it comes
        inline_run(i, e, Ctx::Expr);
        return;
      }
      uint32_t end;
      if (is_brace(arrow + 2, e)) {
        end = ts_.next(arrow + 2);
        if (is_p(end, e, ',')) ++end;
      } else {
        end = e;
        const std::vector<uint32_t> parts = split_commas(arrow + 2, e, Ctx::Expr);
        if (!parts.empty()) end = parts.front();
      }
      inline_run(i, arrow, Ctx::Expr);
      Level lv{Ctx::Expr};
      uint32_t k = punct(arrow, e, lv);
      if (is_brace(k, e)) {
        ++depth_;
        brace_group(k, Brace::Block);
        --depth_;
        k = ts_.next(k);
      }
      inline_run(k, end, Ctx::Expr);
      newline();
      i = end;
    }
  }
};

// --- Compile errors ------------------------------------------------------

// The value of a string literal's source text (`"..."` or `r#"..."#`), or
// false when `lit` is not a string literal.
bool string_value(std::string_view lit, std::string& out) {
  out.clear();
  if (lit.size() >= 2 && lit[0] == 'r') {
    size_t hashes = 1;
    while (hashes < lit.size() && lit[hashes] == '#') ++hashes;
    hashes -= 1;
    const size_t open = 1 + hashes;
    if (open >= lit.size() || lit[open] != '"' || lit.size() < open + 2 + hashes) return false;
    out = std::string(lit.substr(open + 1, lit.size() - (open + 1) - 1 - hashes));
    return lit[lit.size() - 1 - hashes] == '"';
  }
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return false;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto put_utf8 = [&](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  const std::string_view body = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const char k = body[++i];
    switch (k) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
      case '\'':
      case '"':
        out += k;
        break;
      case 'x':
        if (i + 2 < body.size() && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0) {
          out += static_cast<char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
          i += 2;
        }
        break;
      case 'u': {
        uint32_t cp = 0;
        size_t j = i + 1;
        if (j < body.size() && body[j] == '{') {
          for (++j; j < body.size() && body[j] != '}'; ++j) {
            if (hex(body[j]) >= 0) cp = cp * 16 + static_cast<uint32_t>(hex(body[j]));
          }
          put_utf8(cp);
          i = j;
        }
        break;
      }
      case '\n':  // a line continuation skips the following whitespace
        while (i + 1 < body.size() &&
               (body[i + 1] == ' ' || body[i + 1] == '\t' || body[i + 1] == '\n' || body[i + 1] == '\r'))
          ++i;
        break;
      default:
        out += '\\';
        out += k;
    }
  }
  return true;
}

bool ident_char(unsigned char c) { return c == '_' || std::isalnum(c) || c >= 0x80; }

// The length in bytes of the token that starts at `offset` of `text`, cut at
// the end of its line: a comment (a doc comment is one token), a string or
// character literal, a lifetime, an identifier or number, else one character.
size_t token_length(std::string_view text, size_t offset) {
  const size_t line_end = std::min(text.find('\n', offset), text.size());
  const std::string_view rest = text.substr(offset, line_end - offset);
  if (rest.empty()) return 0;
  if (rest.substr(0, 2) == "//") return rest.size();
  if (rest.substr(0, 2) == "/*") {
    const size_t close = rest.find("*/");
    return close == std::string_view::npos ? rest.size() : close + 2;
  }
  size_t i = 0;
  // Prefixes of string literals: b, c, r, br, cr, then the raw string's #s.
  while (i < rest.size() && i < 2 && (rest[i] == 'b' || rest[i] == 'c' || rest[i] == 'r')) ++i;
  size_t hashes = 0;
  const bool raw = i > 0 && rest[i - 1] == 'r';
  while (raw && i + hashes < rest.size() && rest[i + hashes] == '#') ++hashes;
  if (i + hashes < rest.size() && rest[i + hashes] == '"' && (i > 0 || hashes == 0)) {
    size_t j = i + hashes + 1;
    for (; j < rest.size(); ++j) {
      if (!raw && rest[j] == '\\') {
        ++j;
        continue;
      }
      if (rest[j] == '"' && rest.substr(j + 1, hashes) == std::string(hashes, '#')) return j + 1 + hashes;
    }
    return rest.size();
  }
  if (rest[0] == '\'') {
    // A char literal closes within a few characters; a lifetime is `'` and an identifier.
    size_t j = 1;
    if (j < rest.size() && rest[j] == '\\')
      j += 2;
    else if (j < rest.size())
      j += 1;
    while (j < rest.size() && (static_cast<unsigned char>(rest[j]) & 0xC0) == 0x80) ++j;
    if (j < rest.size() && rest[j] == '\'') return j + 1;
    const size_t close = rest.find('\'', 1);
    if (rest.size() > 1 && rest[1] == '\\' && close != std::string_view::npos) return close + 1;
    j = 1;
    while (j < rest.size() && ident_char(static_cast<unsigned char>(rest[j]))) ++j;
    return j;
  }
  if (rest.substr(0, 2) == "r#" && rest.size() > 2 && ident_char(static_cast<unsigned char>(rest[2])))
    i = 2;
  else
    i = 0;
  size_t j = i;
  while (j < rest.size() && ident_char(static_cast<unsigned char>(rest[j]))) ++j;
  return j > 0 ? j : 1;
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Finds the source holding `span`; false for the call site or a span out of every source.
bool locate(const std::vector<SpanSource>& sources, SpanId span, const SpanSource*& src, size_t& offset) {
  for (const SpanSource& s : sources) {
    if (span >= s.first_span && static_cast<uint64_t>(span) - s.first_span <= s.text.size()) {
      src = &s;
      offset = span - s.first_span;
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ErrorMessage> compile_errors(const TokenStream& ts) {
  std::vector<ErrorMessage> found;
  std::string text;
  const uint32_t n = ts.size();
  for (uint32_t i = 0; i < n; ++i) {
    if (!ts.is_ident(i, "compile_error")) continue;
    if (i + 2 >= n || !ts.is_punct(i + 1, '!') || ts[i + 2].kind != TokenKind::Open) continue;
    const uint32_t open = i + 2, close = ts[open].a;
    if (close != open + 2 || ts[open + 1].kind != TokenKind::Literal) continue;
    if (!string_value(ts.text(open + 1), text)) continue;
    // The path's first token: back over `core ::` and a leading `::`.
    uint32_t first = i;
    auto colons_before = [&](uint32_t k) { return k >= 2 && ts.is_punct(k - 1, ':') && ts.is_punct(k - 2, ':'); };
    if (colons_before(first)) {
      first -= 2;
      if (first >= 1 && ts.is_ident(first - 1, "core")) {
        first -= 1;
        if (colons_before(first)) first -= 2;
      }
    }
    found.push_back(ErrorMessage{ts[first].span, ts[open + 1].span, text});
  }
  return found;
}

std::string render_error(const std::vector<SpanSource>& sources, const ErrorMessage& message) {
  const SpanSource* src = nullptr;
  size_t offset = 0;
  if (!locate(sources, message.start, src, offset)) {
    const std::string name = sources.empty() ? std::string("<unknown>") : sources.front().name;
    return name + ": error: " + message.text + "\n";
  }
  const std::string_view text = src->text;
  const LineColumn lc = line_column(text, offset);
  size_t begin = offset;
  while (begin > 0 && text[begin - 1] != '\n') --begin;
  size_t line_end = std::min(text.find('\n', offset), text.size());
  std::string_view line = text.substr(begin, line_end - begin);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  size_t underline_end = offset + std::max<size_t>(token_length(text, offset), 1);
  const SpanSource* end_src = nullptr;
  size_t end_offset = 0;
  if (message.end != message.start && locate(sources, message.end, end_src, end_offset) && end_src == src &&
      end_offset >= offset && end_offset < line_end) {
    underline_end = std::max(underline_end, end_offset + token_length(text, end_offset));
  }
  underline_end = std::min(underline_end, begin + line.size());
  const size_t width =
      std::max<size_t>(code_points(text.substr(offset, underline_end - std::min(underline_end, offset))), 1);

  const std::string number = std::to_string(lc.line);
  const std::string gutter(number.size(), ' ');
  std::string out = src->name + ":" + number + ":" + std::to_string(lc.column) + ": error: " + message.text + "\n";
  out += number + " | " + std::string(line) + "\n";
  out += gutter + " | ";
  // Tabs before the span stay tabs, so that the carets line up under it.
  for (size_t k = begin; k < offset && k < begin + line.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if ((c & 0xC0) == 0x80) continue;
    out += c == '\t' ? '\t' : ' ';
  }
  out.append(width, '^');
  out += '\n';
  return out;
}

std::string format(const TokenStream& ts) {
  Formatter::RawTexts raw;
  Formatter f(ts, raw);
  std::string text = f.run();
  text += '\n';
  return text;
}

}  // namespace qv
