// The `make_varule` attribute: an unsized companion type for a struct whose
// fields include strings, slices, vectors or other variable-size data, with
// its `VarULE` impl, the accessors of its unsized fields, the encoding from
// the struct, the borrowing conversion back into it and the optional trait
// impls.
//
// The pieces, in the order the driver uses them: a field is classified as
// sized or as one of the unsized kinds (`UnsizedFieldKind`); the unsized
// fields form a group (`UnsizedFields`) that decides the companion's last
// member; the group supplies the code of the encoding impls
// (`make_encode_impl`) and the conversion impls (`make_qf_and_from_impl`);
// the companion's own trait impls come last (`make_companion_impls`).
//
// Words and abbreviations used here and in the generated code:
//   companion    the generated unsized type `NameULE` (`ule_name`): the
//                sized fields in their ULE form, then one last member for
//                the unsized data.
//   sized, unsized  a field stored at a fixed size (through AsULE), or one
//                of variable size (the unsized kinds below). `Sized` is the
//                outcome for a field of the first sort, with the reason.
//   OwnULETy     the unsized type that an owning or borrowing field keeps
//                its data as: `str` or a slice `[T]`.
//   UnsizedFieldKind tags  Cow, VarQuorCow, QuorVec, VarQuorVec by type
//                name; Custom for `#[quorvec::varule(XULE)]`; Growable for
//                String and Vec; Boxed for Box; Ref for a reference.
//   multi        several unsized fields in one `MultiFieldsULE` member,
//                reached through accessor methods, with an index `format`.
//   qf           QuorFrom, the conversion from the companion back into the
//                struct that borrows the unsized data; `has_qf` when every
//                unsized field can be borrowed (not String, Vec or Box).
//   encty, encodeable  the type whose `EncodeAsVarULE` impl writes a field.
//   lt           the struct's one lifetime, `'a`.
//   setter, acc, vis  as in make_ule: `name :` or nothing, the field's name
//                or index after `self.`, the field's visibility.
//   rest         the offset where the unsized data starts, after the sized
//                fields (the last constant of the offset chain).
#ifndef QUORVEC_MAKE_VARULE_MAKE_VARULE_H
#define QUORVEC_MAKE_VARULE_MAKE_VARULE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syntax/item.h"
#include "syntax/tokens.h"
#include "utils/attrs.h"
#include "utils/layout.h"

namespace qv::make_varule {

// A field type that is none of the unsized kinds, so that the field is
// sized: the reason, which the driver reports when no field of the struct
// is unsized.
struct Sized {
  std::string reason;
};

// The outcome of classifying a type: `Sized` with its reason, or the
// unsized classification `T` that was found.
template <class T>
using Classified = std::variant<Sized, T>;

// The owned form a copy-on-write, growable, boxed or borrowed field keeps
// its data in: text, or a slice of `elem`. `elem` borrows the element type's
// tokens from the user's item.
struct OwnULETy {
  enum class Kind : uint8_t { Str, Slice } kind = Kind::Str;
  TokenRange elem;  // Slice only

  // Classifies the type `ty` of `item`, found inside the enclosing type that
  // `context` names ("reference", "Cow", "VarQuorCow" or "Box"): `str` or a
  // slice; anything else is sized, with a reason that ends in `context`.
  static Classified<OwnULETy> make(const Item& item, const Type& ty, std::string_view context);

  // Appends the companion type: `str` or `[T]`.
  void varule_ty(TokenStream& out) const;
  std::string debug_text() const;
};

// The kind of an unsized field, with what each kind needs to know about the
// field's type. Every range borrows from the user's item; only the custom
// companion identifier is an owned copy.
struct UnsizedFieldKind {
  enum class Tag : uint8_t { Cow, VarQuorCow, QuorVec, VarQuorVec, Custom, Growable, Boxed, Ref };
  Tag tag = Tag::Cow;
  OwnULETy own;        // Cow, VarQuorCow, Growable, Boxed, Ref
  TokenRange elem;     // QuorVec, VarQuorVec: the element type
  TokenRange path;     // Custom: the field's whole type as written
  TokenStream custom;  // Custom: the companion named by `#[quorvec::varule(...)]`

  // Classifies the field type `ty` of `item`. `varule` is the identifier of
  // the field's `#[quorvec::varule(...)]` attribute, if any (a token of the
  // item's stream); it makes any path type custom and is ignored for a
  // reference. A type that is none of the unsized kinds is sized, with the
  // reason why. None-delimited groups around a whole type (a macro_rules
  // `$t:ty`) are seen through.
  static Classified<UnsizedFieldKind> make(const Item& item, const Type& ty, std::optional<uint32_t> varule);

  // Appends the field's companion unsized type.
  void varule_ty(TokenStream& out) const;
  // Appends the type whose `EncodeAsVarULE` impl encodes the field: the
  // companion type, except for a custom field, which is encoded by its own type.
  void encodeable_ty(TokenStream& out) const;
  // Appends the value handed to the encoder for the field read by `expr`:
  // `&expr` for a custom field, `&*expr` for the others.
  void encodeable_value(const TokenStream& expr, TokenStream& out) const;
  // True when a `QuorFrom` conversion can borrow the field from the
  // companion: false for owned `String`, `Vec` and `Box` fields.
  bool has_qf() const { return tag != Tag::Growable && tag != Tag::Boxed; }
  std::string debug_text() const;
};

// One unsized field of the user's struct: its kind and its record.
struct UnsizedField {
  UnsizedFieldKind kind;
  FieldInfo field;

  // Classifies `field` of `item`, at position `index` among all fields, with
  // its optional `varule` identifier: an unsized field, or a sized one with
  // the reason its type is none of the unsized kinds.
  static Classified<UnsizedField> make(const Item& item, const Field& field, size_t index,
                                       std::optional<uint32_t> varule);

  // The encodeable type and the encodeable value of the field read as `self.F`.
  std::pair<TokenStream, TokenStream> encodeable_tokens() const;
  // Appends `<ENCTY as quorvec::ule::EncodeAsVarULE<VARULE>>::method(VALUE, arg)`,
  // the comma kept when `arg` is empty.
  void encode_func(std::string_view method, const TokenStream& arg, TokenStream& out) const;
  std::string debug_text() const;
};

// The unsized fields of a struct, which decide the companion's last member:
// the field's own companion type for one, a `MultiFieldsULE` holding all of
// them for several, reached through accessor methods.
class UnsizedFields {
 public:
  // Takes the fields in declaration order and the tokens of the index format
  // (`quorvec::vecs::Index16` when absent). Throws InternalError for an
  // empty list, which the driver reports as a compile error before this.
  UnsizedFields(std::vector<UnsizedField> fields, std::optional<TokenStream> format);

  const std::vector<UnsizedField>& fields() const { return fields_; }
  bool is_multi() const { return fields_.size() > 1; }

  // The last member's type, the tokens before it (`name :` or nothing) and
  // its visibility.
  TokenStream varule_ty() const;
  TokenStream varule_setter() const;
  TokenStream varule_vis() const;
  // The tokens that name the last member after `self.`, for several fields.
  TokenStream varule_accessor() const;
  // Appends the statements that validate the tail `last_field_bytes` field
  // by field, for several fields; nothing for one, whose tail the VarULE
  // derive validates by its type.
  void varule_validator(TokenStream& out) const;
  // Appends the accessor methods of the fields, for several fields; nothing
  // for one.
  void maybe_multi_getters(TokenStream& out) const;
  // True when every field can be borrowed by `QuorFrom`.
  bool has_qf() const;
  // Appends one initialiser per field that converts its part of the
  // companion `other` with `quor_from` at the lifetime `lt`.
  void push_qf_setters(TokenRange lt, std::vector<TokenStream>& list) const;
  // Appends the expression of the encoded length of the unsized data.
  void encode_len(TokenStream& out) const;
  // Appends the code that writes the unsized data into the byte slice
  // `out_slice`: one call expression without `;` for one field, statements
  // for several.
  void encode_write(const TokenStream& out_slice, TokenStream& out) const;

 private:
  // Append the multi-field type, and the comma-separated encoded lengths of
  // the fields.
  void multi_ty(TokenStream& out) const;
  void lengths(TokenStream& out) const;
  std::vector<UnsizedField> fields_;
  TokenStream format_;
};

// The two `EncodeAsVarULE<ULE_NAME>` impls, for the struct and for a shared
// reference to it. `sized` are the records of the sized fields in
// declaration order; `bound` is `<'a>` for a struct with a lifetime, else
// empty. Appends to `out`.
void make_encode_impl(const std::vector<FieldInfo>& sized, const UnsizedFields& unsized, TokenRange name,
                      const TokenStream& ule_name, const TokenStream& bound, TokenStream& out);

// The `QuorFrom` impl from the companion back into the struct and, unless
// `skip_from`, the `From` impl that forwards to it; nothing when a field
// cannot be borrowed; the lifetime error at `span` when the struct has no
// lifetime `lt` (empty range). Appends to `out`.
void make_qf_and_from_impl(const std::vector<FieldInfo>& sized, const UnsizedFields& unsized, const Fields& fields,
                           TokenRange name, const TokenStream& ule_name, TokenRange lt, SpanId span, bool skip_from,
                           TokenStream& out);

// The trait impls on the companion that `attrs` asks for: ordering through
// the struct, byte equality, `QuorMapKV`, serialisation, `Debug`, `ToOwned`
// and byte hashing, in that order. Appends to `out`.
void make_companion_impls(TokenRange name, const TokenStream& ule_name, const QuorVecAttrs& attrs, TokenStream& out);

// The whole expansion of `#[make_varule(ule_name)]` on `item`: the item
// without its quorvec attributes, then the companion and its impls; or only
// the compile error of the first check the item fails. `ule_name` is a
// one-identifier stream. The item is taken by value because its quorvec
// attributes are removed before it is re-emitted; it still borrows its token
// stream, which must outlive the call. Throws InternalError only for broken
// invariants that the checks rule out.
TokenStream make_varule_impl(const TokenStream& ule_name, Item item);

}  // namespace qv::make_varule

#endif
