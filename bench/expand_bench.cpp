// Expansion time and heap allocations of the core's macros, measured on
// token streams lexed once up front (as rustc hands them over); the entry_
// cases measure a whole call through the C entry point, output table
// included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "lib.h"
#include "syntax/lexer.h"

namespace {

// Only operator new adds to this and nothing resets it, so the loops below take the difference of
// two readings. Relaxed order is enough because the number guards no other memory. Buffers the
// core gets straight from malloc are not in it.
std::atomic<size_t> g_allocs{0};

qv::TokenStream lex_or_die(const std::string& src) {
  qv::LexResult r = qv::lex(src);
  if (r.error) std::abort();
  return std::move(r.tokens);
}

std::string packed_struct(int fields) {
  std::string s = "#[repr(C, packed)] #[derive(Copy, Clone)] pub struct Record {";
  const char* types[] = {"u8", "bool", "i8", "quorvec::ule::RawBytesULE<4>"};
  // The types repeat every four fields: 4 fields use each once, 32 use each eight times, and f5 is
  // a bool since 5 % 4 is 1.
  for (int i = 0; i < fields; ++i) s += " pub f" + std::to_string(i) + ": " + types[i % 4] + ",";
  return s + " }";
}

std::string plain_struct(int fields) {
  std::string s = "#[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)] pub struct Point {";
  const char* types[] = {"u32", "u16", "i64", "char"};
  for (int i = 0; i < fields; ++i) s += " pub f" + std::to_string(i) + ": " + types[i % 4] + ",";
  return s + " }";
}

std::string byte_enum(int variants) {
  std::string s = "#[repr(u8)] #[derive(Copy, Clone, PartialEq, Eq, PartialOrd, Ord)] pub enum Kind {";
  // Discriminants go up in steps of 3, so 16 variants end at V15 = 45. The u8 representation has
  // room for at most 86 variants, the last being 85 * 3 = 255.
  for (int i = 0; i < variants; ++i) s += " V" + std::to_string(i) + " = " + std::to_string(i * 3) + ",";
  return s + " }";
}

std::string varule_struct() {
  // The slice stands last because Rust allows an unsized field only at the end of a struct.
  return "#[repr(C, packed)] pub struct Row { pub a: u8, pub b: quorvec::ule::RawBytesULE<4>, pub c: bool, pub "
         "rest: [quorvec::ule::RawBytesULE<2>] }";
}

std::string varule_person() {
  return "#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)] pub struct Person<'a> { pub age: u8, pub id: u32, "
         "pub name: Cow<'a, str> }";
}

std::string varule_record() {
  return "#[derive(Clone, Debug, PartialEq, Eq, PartialOrd, Ord)] pub struct Record<'a> { pub id: u16, pub title: "
         "Cow<'a, str>, pub tags: VarQuorVec<'a, str>, pub data: &'a [u8] }";
}

void run(benchmark::State& state, const char* macro, const std::string& src, const char* args) {
  auto which = qv::macro_from_name(macro);
  if (!which) {
    state.SkipWithError("macro not available");
    return;
  }
  // Lexing stays before the loop, so neither its time nor its allocations are measured.
  qv::TokenStream item = lex_or_die(src);
  qv::TokenStream a = lex_or_die(args);
  size_t allocs = 0, runs = 0;
  for (auto _ : state) {
    size_t before = g_allocs.load(std::memory_order_relaxed);
    qv::TokenStream out = qv::expand(*which, a, item);
    benchmark::DoNotOptimize(out);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    ++runs;
  }
  // The mean per iteration: 120 allocations over 40 runs show as 3. With no runs the divisor
  // becomes 1, giving 0 instead of 0 / 0.
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(runs ? runs : 1);
}

// A token table as the bridge builds it: span ids 1, 2, ... in order.
struct Table {
  std::vector<QvToken> toks;
  std::string text;
};

// Appends each token's text to one buffer and records where it lies. next_id is a reference so
// that a second table carries on where the first stopped: after the single argument token PointULE
// with id 1, the item starts at 2. Ids must differ across both tables, since export_stream hands
// back an input tree as QV_SAME only when its id names exactly one token.
Table table_of(const qv::TokenStream& ts, uint32_t& next_id) {
  Table t;
  for (uint32_t i = 0; i < ts.size(); ++i) {
    const qv::Token& k = ts[i];
    QvToken q{0, 0, 0, next_id++, static_cast<uint32_t>(t.text.size()), 0};
    switch (k.kind) {
      case qv::TokenKind::Ident:
        q.kind = k.raw ? QV_RAW_IDENT : QV_IDENT;
        t.text += ts.text(i);
        break;
      case qv::TokenKind::Literal:
        q.kind = QV_LITERAL;
        t.text += ts.text(i);
        break;
      case qv::TokenKind::Punct:
        q.kind = QV_PUNCT;
        q.flag = k.spacing == qv::Spacing::Joint ? QV_JOINT : QV_ALONE;
        t.text += static_cast<char>(k.a);
        break;
      case qv::TokenKind::Open:
      case qv::TokenKind::Close:
        q.kind = k.kind == qv::TokenKind::Open ? QV_OPEN : QV_CLOSE;
        // Needs Delimiter to have the same values as QV_PAREN to QV_NONE; to_stream casts them
        // back the same way.
        q.flag = static_cast<uint8_t>(k.delim);
        break;
    }
    // The length is whatever this token added. For "#[derive" the records are # at 0 with length
    // 1, [ at 1 with length 0, and derive at 1 with length 6.
    q.text_len = static_cast<uint32_t>(t.text.size()) - q.text_off;
    t.toks.push_back(q);
  }
  return t;
}

// The whole C++ side of one macro call through the entry point, as the
// bridge makes it: the tables read in, the expansion, and the output table
// with its source text written out.
void run_abi(benchmark::State& state, uint32_t which, const std::string& src, const char* args) {
  uint32_t next_id = 1;
  Table a = table_of(lex_or_die(args), next_id);
  Table item = table_of(lex_or_die(src), next_id);
  const QvStream sa{a.toks.data(), a.toks.size(), a.text.data(), a.text.size()};
  const QvStream si{item.toks.data(), item.toks.size(), item.text.data(), item.text.size()};
  size_t allocs = 0, runs = 0;
  for (auto _ : state) {
    size_t before = g_allocs.load(std::memory_order_relaxed);
    QvResult res;
    // res needs no initial value, as qv_expand zeroes it first. A failure can leave a message in
    // it, so qv_free is due on that path too.
    if (qv_expand(which, sa, si, &res) != 0) {
      state.SkipWithError("the macro panicked");
      qv_free(&res);
      return;
    }
    benchmark::DoNotOptimize(res.tokens);
    qv_free(&res);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
    ++runs;
  }
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(runs ? runs : 1);
}

void BM_ule_4_fields(benchmark::State& s) { run(s, "ULE", packed_struct(4), ""); }
void BM_ule_32_fields(benchmark::State& s) { run(s, "ULE", packed_struct(32), ""); }
void BM_make_ule_struct_4_fields(benchmark::State& s) { run(s, "make_ule", plain_struct(4), "PointULE"); }
void BM_make_ule_enum_16_variants(benchmark::State& s) { run(s, "make_ule", byte_enum(16), "KindULE"); }
void BM_varule_3_sized_and_slice(benchmark::State& s) { run(s, "VarULE", varule_struct(), ""); }
void BM_make_varule_2_sized_and_cow(benchmark::State& s) { run(s, "make_varule", varule_person(), "PersonULE"); }
void BM_make_varule_3_unsized(benchmark::State& s) { run(s, "make_varule", varule_record(), "RecordULE"); }

}  // namespace

// Same source and arguments as BM_ule_4_fields, so the gap between the two shows what the entry
// point adds, such as decoding and encoding the tables.
void BM_entry_ule_4_fields(benchmark::State& s) { run_abi(s, QV_MACRO_ULE, packed_struct(4), ""); }
void BM_entry_make_ule_struct_4_fields(benchmark::State& s) {
  run_abi(s, QV_MACRO_MAKE_ULE, plain_struct(4), "PointULE");
}
void BM_entry_make_varule_2_sized_and_cow(benchmark::State& s) {
  run_abi(s, QV_MACRO_MAKE_VARULE, varule_person(), "PersonULE");
}

BENCHMARK(BM_ule_4_fields);
BENCHMARK(BM_ule_32_fields);
BENCHMARK(BM_make_ule_struct_4_fields);
BENCHMARK(BM_make_ule_enum_16_variants);
BENCHMARK(BM_varule_3_sized_and_slice);
BENCHMARK(BM_make_varule_2_sized_and_cow);
BENCHMARK(BM_make_varule_3_unsized);
BENCHMARK(BM_entry_ule_4_fields);
BENCHMARK(BM_entry_make_ule_struct_4_fields);
BENCHMARK(BM_entry_make_varule_2_sized_and_cow);

// Counts every allocation made through operator new.
void* operator new(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure, so zero bytes become one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
